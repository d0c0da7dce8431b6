/*
 * Writes the path of the system partition's device into the caller's buffer, chosen by the
 * configured disk layout.
 */
#include <cstdio>
#include <cstring>

#include "hw_internal.h"

extern "C" int ZARNDiskSysDevicePathGet(char *buffer, size_t size)
{
    if (!buffer || size == 0) {
        ZARN_LOG("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    char path[32];
    if (ZARNLIBCConfSupportRaid())
        std::snprintf(path, sizeof path, "/dev/md0");
    else
        std::snprintf(path, sizeof path, ZARNLIBCConfAliNxm() ? "%s/%sa5" : "%s/%sa1", "/dev", "sd");
    // A cut device name would name another device: refuse it.
    const size_t need = std::strlen(path) + 1;
    // The terminator counts too: "/dev/sda1" needs 10 bytes, and a buffer of 9 is refused without
    // being written.
    if (need > size) {
        ZARN_LOG("buffer of %zu bytes too small for %s", size, path);
        return -1;
    }
    std::memcpy(buffer, path, need);
    return 0;
}
