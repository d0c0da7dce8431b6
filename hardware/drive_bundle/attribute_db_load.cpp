#include <sys/stat.h>

#include "drive_bundle/drive_bundle_internal.h"

namespace {

// The document when it is a JSON object, else null.
json_object *ObjectOnly(json_object *root)
{
    if (root && !json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return nullptr;
    }
    return root;
}

json_object *Parse(const char *path) { return ObjectOnly(json_object_from_file(path)); }

// Readers of the copy see a whole document or none, and nothing that stood
// at its name is followed or kept: a fresh file is renamed over it.
bool CacheWrite(json_object *root)
{
    const char *text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    return text && zarn::StatusFileReplace(ZARN_DRIVE_ATTR_DB_CACHE, text, 0644) == 0;
}

bool Exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

} // namespace

namespace zarn::drive_bundle {

json_object *AttributeDbLoad()
{
    bool cache_bad = false;
    // Anyone may write /tmp: the copy counts only as root's own regular file.
    if (zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_DRIVE_ATTR_DB_CACHE)) {
        if (json_object *root = ObjectOnly(json_object_from_fd(fd.get()))) return root;
        // A broken copy must not hide the installed database for the uptime.
        ZARN_LOG("Failed to load DB %s", ZARN_DRIVE_ATTR_DB_CACHE);
        cache_bad = true;
    }
    if (Exists(ZARN_DRIVE_ATTR_DB)) {
        json_object *root = Parse(ZARN_DRIVE_ATTR_DB);
        if (!root) {
            ZARN_ERR(ZARN_E_OPEN);
            ZARN_LOG("Failed to load DB %s", ZARN_DRIVE_ATTR_DB);
            return nullptr;
        }
        if (!CacheWrite(root)) ZARN_LOG("Failed to write db to %s", ZARN_DRIVE_ATTR_DB_CACHE);
        return root;
    }
    if (cache_bad) {
        ZARN_ERR(ZARN_E_OPEN);
        return nullptr;
    }
    ZARN_ERR(ZARN_E_NOT_EXIST);
    ZARN_LOG("%s not exits in cache and disk", "drive_attribute.db");
    return nullptr;
}

} // namespace zarn::drive_bundle
