/*
 * Turns a model's database object into a configuration with a chain of SMART rules. A missing or
 * zero "is_bundle" returns 1 before anything is allocated. After that, a missing required key
 * returns -1 and the partial configuration is freed; only a complete one reaches the caller, who
 * then owns it.
 */
#include <cstdlib>

#include "drive_bundle/drive_bundle_internal.h"

namespace zarn::drive_bundle {

int ModelConfFromEntry(json_object *entry, DriveBundleModelConf **conf)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(entry, "is_bundle", &v) || json_object_get_int(v) == 0) return 1;
    DriveBundleModelConf *c = static_cast<DriveBundleModelConf *>(std::calloc(1, sizeof(DriveBundleModelConf)));
    if (!c) {
        ZARN_LOG("calloc failed to alloc %zu", sizeof(DriveBundleModelConf));
        return -1;
    }
    // Each rule is linked into c as soon as it is built, so this also frees the rules made before
    // a failure.
    zarn::Cleanup drop = [&] { DriveBundleModelConfFree(&c); };
    if (!json_object_object_get_ex(entry, "bundle_reserve_1", &v)) {
        ZARN_LOG("Failed to get %s in %s", "bundle_reserve_1", "drive_attribute.db");
        return -1;
    }
    c->reserve1 = json_object_get_int(v);
    // This key is optional: without it the threshold stays 0 from calloc.
    if (json_object_object_get_ex(entry, "bad_block_cnt_thr", &v)) c->badBlockThreshold = json_object_get_int(v);
    json_object *attrs = nullptr;
    if (!json_object_object_get_ex(entry, "bundle_smart_attrs", &attrs)) {
        ZARN_LOG("Failed to get %s in %s", "bundle_smart_attrs", "drive_attribute.db");
        return -1;
    }
    static const struct {
        const char *name;
        int kind;
    } kRules[] = {{"avg_erase_count", BUNDLE_SMART_AVG_ERASE_COUNT},
                  {"power_on_hour", BUNDLE_SMART_POWER_ON_HOUR},
                  {"later_bad_block_count", BUNDLE_SMART_LATER_BAD_BLOCK_COUNT}};
    for (const auto &rule : kRules) {
        BundleSmartAttr *r = nullptr;
        if (DriveBundleSmartAttrGet(attrs, rule.name, rule.kind, &r) != 0) return -1;
        // Rules go in at the head, so the chain runs opposite to kRules: later_bad_block_count,
        // power_on_hour, avg_erase_count.
        r->next = c->rules;
        c->rules = r;
    }
    std::move(drop).Cancel();
    *conf = c;
    return 0;
}

} // namespace zarn::drive_bundle
