#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "drive_bundle/drive_bundle_internal.h"

namespace {

// The document when path holds a JSON object, else null.
json_object *Parse(const char *path)
{
    json_object *root = json_object_from_file(path);
    if (root && !json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return nullptr;
    }
    return root;
}

// Readers of the cache see a whole document or none: it is written beside
// the cache and renamed over it.
bool CacheWrite(json_object *root)
{
    std::string tmp = ZARN_DRIVE_ATTR_DB_CACHE ".XXXXXX";
    zarn::UniqueFd fd(::mkstemp(tmp.data()));
    if (!fd) return false;
    zarn::Cleanup unlink = [&] { ::unlink(tmp.c_str()); };
    const char *text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    const size_t len = text ? std::strlen(text) : 0;
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ZARNLIBCProcWrite(fd.get(), text + done, len - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) return false;
    if (::rename(tmp.c_str(), ZARN_DRIVE_ATTR_DB_CACHE) != 0) return false;
    unlink.Cancel();
    return true;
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
    if (Exists(ZARN_DRIVE_ATTR_DB_CACHE)) {
        if (json_object *root = Parse(ZARN_DRIVE_ATTR_DB_CACHE)) return root;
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
