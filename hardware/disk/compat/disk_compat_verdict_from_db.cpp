/*
 * Walks a loaded database from the model to its firmware's timeline and has DiskCompatTimelineGet
 * pick the verdict for the version. A model that is not listed is unverified, while a document or
 * timeline that cannot be used is unknown. The nodes are borrowed from root, so none is released
 * here.
 */
#include <regex.h>

#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

namespace {

// Its own key, else the first key that, as a case-insensitive extended
// expression, matches somewhere in the model.
json_object *ModelNode(json_object *models, const char *model)
{
    json_object *node = nullptr;
    // The exact key has to go first: with keys "AB1" and "AB12", the model "AB12" would otherwise
    // stop at "AB1", which matches inside it.
    if (json_object_object_get_ex(models, model, &node)) return node;
    json_object_object_foreach(models, key, value)
    {
        regex_t re;
        // A key that does not compile is skipped, and a failed regcomp leaves nothing to free.
        if (regcomp(&re, key, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) continue;
        const bool match = regexec(&re, model, 0, nullptr, 0) == 0;
        regfree(&re);
        if (match) return value;
    }
    return nullptr;
}

} // namespace

namespace zarn::disk {

int CompatVerdictFromDb(json_object *root, const char *db, const char *model, const char *firmware,
                        const char *version)
{
    json_object *models = nullptr;
    if (!json_object_object_get_ex(root, "disk_compatbility_info", &models) ||
        !json_object_is_type(models, json_type_object)) {
        ZARN_LOG("Failed to parse compatibility database %s", db);
        return DISK_COMPAT_UNKNOWN;
    }
    json_object *model_node = ModelNode(models, model);
    if (!model_node) return DISK_COMPAT_UNVERIFIED;
    json_object *timeline = nullptr;
    // "default" is tried only when the firmware has no entry of its own. An entry that is a JSON
    // null counts as found, and the null check below turns it into unknown.
    if (!json_object_object_get_ex(model_node, firmware, &timeline) &&
        !json_object_object_get_ex(model_node, "default", &timeline)) {
        ZARN_LOG("There's no default firmware for disk model info %s", json_object_to_json_string(model_node));
        timeline = nullptr;
    }
    if (!timeline) {
        ZARN_LOG("Failed to get default time line for disk model %s firmware %s", model, firmware);
        ZARN_LOG("Failed to get compatibility info");
        return DISK_COMPAT_UNKNOWN;
    }
    int verdict = DISK_COMPAT_UNKNOWN;
    if (DiskCompatTimelineGet(timeline, version, &verdict) != 0) {
        ZARN_LOG("Failed to get compatibility timeline from database");
        return DISK_COMPAT_UNKNOWN;
    }
    return verdict;
}

} // namespace zarn::disk
