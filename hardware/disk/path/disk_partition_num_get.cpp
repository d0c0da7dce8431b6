/*
 * Splits a name into whole disk and partition number, returning 0 when there is no partition and
 * -1 when the rest doesn't read as a number.
 */
#include <cstdio>
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DiskPartitionNumGet(const char *disk, char *diskPart, int len)
{
    if (!disk || !diskPart || len <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    using zarn::disk::Contains;
    // "p" and a number after the name for these; the first digit 1 to 9 for the rest.
    const bool p_suffix = Contains(disk, "mmcblk") || Contains(disk, "nvc") || Contains(disk, "sysd");
    char format[32];
    // With len 32, "sda1" is scanned by "%31[^1-9]%n" into "sda" with used 3, and "nvc0n1p2" by
    // "%31[^p]p%n" into "nvc0n1" with used 7.
    std::snprintf(format, sizeof format, p_suffix ? "%%%d[^p]p%%n" : "%%%d[^1-9]%%n", len - 1);
    std::memset(diskPart, 0, static_cast<size_t>(len));
    int used = -1;
    const int n = len > 1 ? std::sscanf(disk, format, diskPart, &used) : EOF;
    if (n == EOF) return -1;
    if (!std::strcmp(diskPart, disk)) return 0;
    int partition = -1;
    if (used < 0 || zarn::disk::ReadPartitionNumber(disk + used, &partition) != zarn::disk::PartitionNumber::Read)
        return -1;
    return partition;
}
