/*
 * Replaces the string array filed under one info code, in the single configuration layer that the
 * info table names for it. It loads that layer alone, edits the object in memory and writes it
 * back through TypeObjectSet, so members of the other layers are not copied in. The new content is
 * written only after the whole edit has succeeded.
 */
#include "service_internal.h"

namespace zarn::svc {

int ConfigInfoSet(const Layout &l, const char *service, int info, SzList *list)
{
    if (service == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // The first row with the code is used; stopping on the null key means the code is unknown.
    const ServiceCfgInfo *row = ZARNServiceCfgInfoTableGet();
    while (row->key != nullptr && row->info != info) ++row;
    if (row->key == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    UniqueJson file(TypeObjectGet(l, service, row->type));
    if (!file) {
        ZARN_LOG("Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(file.get(), json_type_object)) {
        ZARN_ERR(ZARN_E_BAD_FORMAT);
        return -1;
    }
    json_object *container = file.get();
    if (row->parent != nullptr) {
        json_object *parent = nullptr;
        // A missing parent, or one of another type, is replaced by an empty object so that the key
        // has somewhere to go.
        if (!json_object_object_get_ex(file.get(), row->parent, &parent) ||
            !json_object_is_type(parent, json_type_object)) {
            json_object_object_del(file.get(), row->parent);
            UniqueJson fresh(json_object_new_object());
            // json_object_object_add takes over the reference only on success, so fresh keeps it
            // until then and frees it on failure.
            if (!fresh || json_object_object_add(file.get(), row->parent, fresh.get()) != 0) {
                ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
                return -1;
            }
            parent = fresh.release(); // the file's object holds it now
        }
        container = parent;
    }
    // The old array goes first, so a null or empty list removes the key instead of storing an
    // empty array.
    json_object_object_del(container, row->key);
    if (list != nullptr && ListCount(list) > 0) {
        UniqueJson array(json_object_new_array());
        if (!array) {
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
        for (int i = 0; i < ListCount(list); ++i) {
            const char *s = ZARNLIBCSzListGet(list, i);
            UniqueJson str(json_object_new_string(s ? s : ""));
            if (!str || json_object_array_add(array.get(), str.get()) != 0) {
                ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
                return -1;
            }
            (void)str.release(); // the array holds the reference now
        }
        if (json_object_object_add(container, row->key, array.get()) != 0) {
            ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
            return -1;
        }
        (void)array.release(); // the container holds the reference now
    }
    return TypeObjectSet(l, service, file.get(), row->type);
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgConfigInfoSet(const char *szService, int info, SzList *pList)
{
    return zarn::svc::ConfigInfoSet(zarn::svc::ApplianceLayout(), szService, info, pList);
}
