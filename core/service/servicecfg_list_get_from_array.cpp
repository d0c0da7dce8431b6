/*
 * Adds the strings of a JSON array to a list, leaving out those the list already has.
 */
#include "service_internal.h"

extern "C" int ZARNServiceCfgListGetFromArray(json_object *pObj, const char *szKey, SzList **ppList)
{
    if (pObj == nullptr || szKey == nullptr || ppList == nullptr || *ppList == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    json_object *array = nullptr;
    // A missing key or a value that is not an array counts as nothing to add.
    if (!json_object_object_get_ex(pObj, szKey, &array) || !json_object_is_type(array, json_type_array))
        return 0;
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) continue;
        const char *s = json_object_get_string(item);
        if (ZARNLIBCSzListFind(*ppList, s) >= 0) continue;
        if (ZARNLIBCSzListPush(ppList, s) < 0) return -1;
    }
    // This is the list's whole count, not the number added: a list holding "a", given ["a", "b",
    // 3], gains "b" and returns 2.
    return zarn::svc::ListCount(*ppList);
}
