/*
 * Fetches an array member of a JSON object. The list stays owned by obj, so the caller must not
 * free it or use it after obj is gone.
 */
#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

extern "C" int DiskCompatJsonArrayGet(json_object *obj, const char *key, array_list **list)
{
    if (!obj || !key || !list) return -1;
    json_object *v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_array)) return -1;
    *list = json_object_get_array(v);
    return 0;
}
