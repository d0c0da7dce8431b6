/*
 * Builds one SMART rule from a named object in the database. The id, mask and shift must all be
 * present, otherwise the output stays null. The caller owns the finished rule, whose next link is
 * null from calloc.
 */
#include <cstdlib>

#include "drive_bundle/drive_bundle_internal.h"

extern "C" int DriveBundleSmartAttrGet(json_object *attrs, const char *name, int kind, BundleSmartAttr **rule)
{
    if (!attrs || !name || !rule) return -1;
    *rule = nullptr;
    json_object *obj = nullptr;
    if (!json_object_object_get_ex(attrs, name, &obj)) {
        ZARN_LOG("Failed to get %s from db", name);
        return -1;
    }
    zarn::UniqueMalloc<BundleSmartAttr> r(static_cast<BundleSmartAttr *>(std::calloc(1, sizeof(BundleSmartAttr))));
    if (!r) {
        ZARN_LOG("Failed to calloc %zu", sizeof(BundleSmartAttr));
        return -1;
    }
    json_object *id = nullptr, *mask = nullptr, *shift = nullptr;
    // Pairs each key with the variable that receives its value; the values are borrowed from attrs
    // and need no release.
    for (auto [key, value] : {std::pair{"id", &id}, std::pair{"mask", &mask}, std::pair{"shift", &shift}}) {
        if (!json_object_object_get_ex(obj, key, value)) {
            ZARN_LOG("Failed to get %s", key);
            return -1;
        }
    }
    r->id = json_object_get_int(id);
    const char *hex = json_object_get_string(mask);
    // The mask is hexadecimal text, with or without "0x": "ff00" gives 65280. json-c returns a
    // null pointer for a JSON null, which strtoull must not be given.
    r->mask = std::strtoull(hex ? hex : "", nullptr, 16);
    r->shift = json_object_get_int(shift);
    r->kind = kind;
    *rule = r.release();
    return 0;
}
