/*
 * Copies one top-level string of a service's merged configuration into a buffer: 1 when found, 0
 * when the key is absent, -1 on error.
 */
#include <cstring>

#include "service_internal.h"

namespace zarn::svc {

int StringValueGet(const Layout &l, const char *service, const char *key, char *buf, int size)
{
    if (service == nullptr || key == nullptr || buf == nullptr || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UniqueJson root(RootObjectGet(l, service));
    if (!root) return -1;
    json_object *value = nullptr;
    // The buffer is not written here, so a caller that carries on after 0 must have set it
    // beforehand.
    if (!json_object_object_get_ex(root.get(), key, &value)) return 0;
    if (!json_object_is_type(value, json_type_string)) {
        ZARN_ERR(ZARN_E_BAD_FORMAT);
        return -1;
    }
    const char *s = json_object_get_string(value);
    size_t n = std::strlen(s);
    // A longer value is cut without an error: "disabled" in six bytes becomes "disab".
    if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
    std::memcpy(buf, s, n);
    buf[n] = '\0';
    return 1;
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgStringValueGet(const char *szService, const char *szKey, char *szBuf, int cbBuf)
{
    return zarn::svc::StringValueGet(zarn::svc::ApplianceLayout(), szService, szKey, szBuf, cbBuf);
}
