/*
 * Loads one layer of a service's configuration as a JSON object that the caller must release. The
 * base layer is strict: its file has to exist, parse and pass ZARNServiceCfgValidate. The other
 * layers are lenient: a missing or unparsable file gives an empty object, so RootObjectGet has
 * nothing to lay over and ConfigInfoSet can start from nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "service_internal.h"

namespace zarn::svc {

json_object *TypeObjectGet(const Layout &l, const char *service, int type)
{
    if (service == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szService");
        return nullptr;
    }
    char path[kPathMax];
    if (ConfigPathGet(l, type, service, path, sizeof path) != 0) {
        ZARN_LOG("Fail to get config for service [%s]", service);
        return nullptr;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted while a directory is
    // not.
    bool regular = ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (type == SERVICE_CFG_TYPE_BASE && !regular) {
        ZARN_LOG("service config for service [%s] is not exist", service);
        return nullptr;
    }
    // A base file that does not parse also becomes an empty object here, and the validation below
    // rejects it.
    UniqueJson obj(regular ? json_object_from_file(path) : nullptr);
    if (!obj) {
        obj.reset(json_object_new_object());
        if (!obj) {
            ZARN_LOG("Failed to create json object for service [%s]", service);
            return nullptr;
        }
    }
    if (type == SERVICE_CFG_TYPE_BASE) {
        if (!json_object_is_type(obj.get(), json_type_object)) {
            ZARN_LOG("Incorrect object format on service [%s]", service);
            return nullptr;
        }
        // Validation reads the file again by its path, so it judges the file and not obj.
        if (ZARNServiceCfgValidate(path) != 0) {
            ZARN_LOG("Failed to validate service file [%s]", path);
            return nullptr;
        }
        return obj.release();
    }
    if (!json_object_is_type(obj.get(), json_type_object)) {
        // Valid JSON but not an object: nothing a writer could merge into.
        ZARN_LOG("Incorrect object format on service [%s] type [%d] config, remove file [%s]", service, type,
                 path);
        ::unlink(path);
        return nullptr;
    }
    return obj.release();
}

} // namespace zarn::svc

extern "C" json_object *ZARNServiceCfgTypeObjectGet(const char *szService, ServiceCfgType type)
{
    return zarn::svc::TypeObjectGet(zarn::svc::ApplianceLayout(), szService, type);
}
