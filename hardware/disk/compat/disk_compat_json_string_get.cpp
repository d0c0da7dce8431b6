/*
 * Copies a member's text into buf, cut to len. A JSON null becomes an empty text, while an absent
 * key gives -1.
 */
#include <cstdio>

#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

extern "C" int DiskCompatJsonStringGet(json_object *obj, const char *key, char *buf, int len)
{
    if (!obj || !key || !buf || len < 0) return -1;
    json_object *v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v)) return -1;
    const char *text = json_object_get_string(v);
    std::snprintf(buf, static_cast<size_t>(len), "%s", text ? text : "");
    return 0;
}
