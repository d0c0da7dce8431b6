/*
 * Writes a JSON object as one layer of a service's configuration. The file is replaced whole, so
 * obj must hold every member meant to stay; it still belongs to the caller afterwards.
 */
#include "service_internal.h"

namespace zarn::svc {

int TypeObjectSet(const Layout &l, const char *service, json_object *obj, int type)
{
    if (service == nullptr || obj == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char path[kPathMax];
    if (ConfigPathGet(l, type, service, path, sizeof path) != 0) return -1;
    return ZARNServiceCfgRootObjectSet(path, obj);
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgTypeObjectSet(const char *szService, json_object *pObj, ServiceCfgType type)
{
    return zarn::svc::TypeObjectSet(zarn::svc::ApplianceLayout(), szService, pObj, type);
}
