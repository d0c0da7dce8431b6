/*
 * Opens the cache file of one device attribute and returns a stream the caller must close, or null
 * with the error record set.
 */
#include <unistd.h>

#include <cstdio>

#include "disk/disk_files_internal.h"

extern "C" FILE *DiskCacheFileOpen(const char *device, const char *attribute)
{
    char name[256];
    zarn::disk::NameFromDevicePath(device, name, sizeof name);
    // The name and the attribute are one path component each.
    if (!zarn::disk::IsPlainName(name) || !attribute || !zarn::disk::IsPlainName(attribute)) {
        ZARN_ERR(ZARN_E_NOT_EXIST);
        return nullptr;
    }
    char path[1024];
    // A cut path could name a different file, so one that does not fit counts as nonexistent.
    if (std::snprintf(path, sizeof path, "%s/%s/%s", ZARN_DISK_ATTR_CACHE_DIR, name, attribute) >= static_cast<int>(sizeof path)) {
        ZARN_ERR(ZARN_E_NOT_EXIST);
        return nullptr;
    }
    // Checked before the open so that an absent file and one that cannot be opened get different
    // error codes.
    if (access(path, F_OK) != 0) {
        ZARN_ERR(ZARN_E_NOT_EXIST);
        return nullptr;
    }
    FILE *f = std::fopen(path, "re");
    if (!f) ZARN_ERR(ZARN_E_OPEN);
    return f;
}
