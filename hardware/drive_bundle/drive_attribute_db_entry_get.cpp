/*
 * Finds a disk's entry in the drive attribute database by model name. The name comes from the
 * attribute cache, or from the disk when the cache has none, and is trimmed before it serves as
 * the key. ZARN_E_KEY_NOT_FOUND marks a model that is not listed, which DriveBundleModelConfGet
 * tells apart from a failure.
 */
#include "drive_bundle/drive_bundle_internal.h"
#include "zarn/no_throw.h"

namespace {

json_object *Body(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    const std::string dev_path = zarn::disk::DevicePath(device);
    char model[64] = {};
    const int cached = DiskAttrStrFromCacheGet(dev_path.c_str(), DISK_CACHE_ATTR_MODEL, model, sizeof model);
    if (cached < 0) {
        // A read failure must not pass for "not in the database" (0x2000).
        ZARN_ERR(ZARN_E_READ);
        ZARN_LOG("Failed to get model name for %s from cache", device);
        return nullptr;
    }
    // A positive result or an empty name means the cache had nothing to offer; only then is the
    // disk asked.
    if (cached != 0 || !model[0]) {
        if (DiskModelGet(device, model, sizeof model) != 0) {
            ZARN_ERR(ZARN_E_READ);
            ZARN_LOG("Failed to get model name for %s", device);
            return nullptr;
        }
    }
    char trimmed[64] = {};
    if (ZARNLIBCStrTrimSpace(model, trimmed) < 0) {
        ZARN_ERR(ZARN_E_READ);
        ZARN_LOG("Trim space error %s", model);
        return nullptr;
    }
    zarn::UniqueJson root(zarn::drive_bundle::AttributeDbLoad());
    if (!root) return nullptr;
    json_object *entry = nullptr;
    // json-c hands back a JSON null as a null pointer, so a key that is present may still have no
    // entry.
    if (!json_object_object_get_ex(root.get(), trimmed, &entry) || !entry) {
        ZARN_ERR(ZARN_E_KEY_NOT_FOUND);
        return nullptr;
    }
    // entry is borrowed from root, which is released on return. The added reference keeps it
    // alive, and the caller must drop it.
    return json_object_get(entry);
}

} // namespace

extern "C" json_object *DriveAttributeDbEntryGet(const char *device)
{
    return ZARN_NO_THROW(static_cast<json_object *>(nullptr), [&] { return Body(device); });
}
