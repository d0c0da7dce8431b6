/*
 * Reads a disk's cached temperature from its directory under ZARN_DISK_ATTR_CACHE_DIR and returns
 * it directly, with -1 for a failure.
 */
#include <cstdio>

#include "disk/disk_files_internal.h"

extern "C" int DiskTemperatureCacheGet(const char *disk)
{
    if (!disk) {
        ZARN_LOG("Device Path shouldn't be NULL");
        return -1;
    }
    // Only a bare name such as "sda" passes; "/dev/sda" has a slash and is refused.
    if (!zarn::disk::IsPlainName(disk)) return -1;
    char path[1024];
    // snprintf answers the length it needed, so a path that was cut is refused instead of opened.
    if (std::snprintf(path, sizeof path, "%s/%s/temperature", ZARN_DISK_ATTR_CACHE_DIR, disk) >= static_cast<int>(sizeof path))
        return -1;
    zarn::UniqueFile f(std::fopen(path, "re"));
    int value = 0;
    if (!f || std::fscanf(f.get(), "%d", &value) != 1) return -1;
    return value;
}
