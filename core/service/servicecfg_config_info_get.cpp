/*
 * Collects the strings filed under one info code from a service's merged configuration into the
 * caller's list. The info table turns the code into a key and, for some codes, a parent object,
 * and ZARNServiceCfgListGetFromArray does the copying. Absent data is not an error: the call
 * returns 0 and the list stays as it was.
 */
#include "service_internal.h"

namespace zarn::svc {

int ConfigInfoGet(const Layout &l, const char *service, int info, SzList **list)
{
    if (service == nullptr || list == nullptr || *list == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const ServiceCfgInfo *table = ZARNServiceCfgInfoTableGet();
    bool known = false;
    // The code is looked up before the files are read, so an unknown one fails early.
    for (const ServiceCfgInfo *row = table; row->key != nullptr; ++row)
        known = known || row->info == info;
    if (!known) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UniqueJson root(RootObjectGet(l, service));
    if (!root) return -1;
    if (!json_object_is_type(root.get(), json_type_object)) {
        ZARN_ERR(ZARN_E_BAD_FORMAT);
        return -1;
    }
    for (const ServiceCfgInfo *row = table; row->key != nullptr; ++row) {
        if (row->info != info) continue;
        json_object *container = root.get();
        if (row->parent != nullptr) {
            // A missing parent means this row has nothing to add; a parent that is not an object
            // fails the call.
            if (!json_object_object_get_ex(root.get(), row->parent, &container)) continue;
            if (!json_object_is_type(container, json_type_object)) {
                ZARN_ERR(ZARN_E_BAD_FORMAT);
                return -1;
            }
        }
        if (ZARNServiceCfgListGetFromArray(container, row->key, list) < 0) return -1;
    }
    return 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgConfigInfoGet(const char *szService, int info, SzList **ppList)
{
    return zarn::svc::ConfigInfoGet(zarn::svc::ApplianceLayout(), szService, info, ppList);
}
