/*
 * Builds the path of a service's configuration file for one layer, and holds the fixed paths that
 * the extern "C" entry points pass down. The type picks one of the three formats and the service
 * name fills its %s.
 */
#include <cstdio>
#include <cstring>

#include "service_internal.h"

namespace zarn::svc {

const Layout &ApplianceLayout()
{
    // Built on the first call and shared after that. The formats must stand in the order of the
    // type values, since ConfigPathGet indexes them by type.
    static const Layout layout = {
        {"/usr/zarn/etc/zarnservice.d/%s.cfg", "/usr/zarn/etc/zarnservice.override/%s.cfg",
         "/run/zarnservice/service/%s.cfg"},
        "/usr/zarn/etc/zarnservice.d",
        "/usr/zarn/etc/zarnservice.d/error",
    };
    return layout;
}

int ConfigPathGet(const Layout &l, int type, const char *service, char *path, int size)
{
    if (service == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szServ");
        return -1;
    }
    if (path == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (size < 1) {
        ZARN_ARG_FAIL("0 < cbPath");
        return -1;
    }
    // Keeps the type inside cfg_fmt, which it indexes below.
    if (type < SERVICE_CFG_TYPE_BASE || type > SERVICE_CFG_TYPE_RUNTIME) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // The name becomes one path component: nothing that climbs or descends.
    if (std::strchr(service, '/') != nullptr || std::strcmp(service, ".") == 0 ||
        std::strcmp(service, "..") == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    int n = std::snprintf(path, static_cast<size_t>(size), l.cfg_fmt[type], service);
    // snprintf returns the full length without the terminator: the appliance's base path for "ab"
    // has 34 characters, so a size of 34 fails and 35 fits. A cut path could name another file, so
    // the buffer is emptied.
    if (n < 0 || n >= size) {
        path[0] = '\0';
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        return -1;
    }
    return 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgConfigPathGet(ServiceCfgType type, const char *szServ, char *szPath, int cbPath)
{
    return zarn::svc::ConfigPathGet(zarn::svc::ApplianceLayout(), type, szServ, szPath, cbPath);
}
