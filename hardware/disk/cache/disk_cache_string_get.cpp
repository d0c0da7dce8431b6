/*
 * Copies an attribute's cached text to the caller, who finds buf untouched when the open or read
 * fails.
 */
#include <cstdio>

#include "disk_cache_internal.h"

extern "C" int DiskCacheStringGet(const char *device, const char *attribute, char *buf, int buflen)
{
    if (!device || !attribute || !buf || buflen <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f = zarn::disk::CacheOpen(device, attribute);
    if (!f) return -1;
    // Taken as stored, a trailing newline included.
    char text[256];
    const size_t n = std::fread(text, 1, sizeof text - 1, f.get());
    if (std::ferror(f.get())) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    text[n] = '\0';
    // Text beyond 255 bytes or beyond the caller's buffer is cut without an error, and the copy
    // ends at the first null byte.
    std::snprintf(buf, static_cast<size_t>(buflen), "%s", text);
    return 0;
}
