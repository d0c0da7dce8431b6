/*
 * Copies a name without its partition suffix: "sda12" gives "sda" and "nvc0n1p2" gives "nvc0n1".
 */
#include <cctype>
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int len)
{
    if (!szPartPath || !szDiskPath || len <= 0) {
        ZARN_LOG_AT(LOG_DEBUG, "Bad parameters");
        return -1;
    }
    const size_t n = std::strlen(szPartPath);
    // The full name is copied before it is cut, so "sda1" needs 5 bytes although the result needs
    // 4.
    if (static_cast<size_t>(len) < n + 1) {
        ZARN_LOG("buffer size of szDiskPath should be longer than string length of szPartPath");
        return -1;
    }
    std::memcpy(szDiskPath, szPartPath, n + 1);
    using zarn::disk::Contains;
    if (Contains(szDiskPath, "mmcblk") || Contains(szDiskPath, "nvc") || Contains(szDiskPath, "sysd")) {
        char *p = std::strrchr(szDiskPath, 'p');
        // Without a digit after the last p the name is already whole, as "mmcblk0".
        if (p && p[1] && std::isdigit(static_cast<unsigned char>(p[1]))) *p = '\0';
    } else {
        szDiskPath[std::strcspn(szDiskPath, "0123456789")] = '\0';
    }
    return 0;
}
