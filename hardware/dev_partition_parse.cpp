/*
 * Splits a device name in two: the base name goes to the caller's buffer, the partition number is
 * the result, with 0 for no partition and -1 for a failure.
 */
#include <cstdio>
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DevPartitionParse(const char *szDevPartName, char *szDevName, int cbDevName)
{
    ZARN_DISK_ARG_CHECK(((void *)0) != szDevPartName, -1);
    ZARN_DISK_ARG_CHECK(((void *)0) != szDevName, -1);
    ZARN_DISK_ARG_CHECK(0 < cbDevName, -1);

    const char *name = zarn::disk::SkipDev(szDevPartName);
    std::memset(szDevName, 0, static_cast<size_t>(cbDevName));
    // The base name is bounded by the caller's buffer.
    char format[32];
    const bool scsi = !std::strncmp(name, "sd", 2) || !std::strncmp(name, "isd", 3);
    // A 16-byte buffer gives "%15[^1-9]%n" for sd and isd names, so "sda1" splits after "sda";
    // other names get "%15[^p]p%n", so "nvme0n1p2" splits into "nvme0n1" and "2".
    std::snprintf(format, sizeof format, scsi ? "%%%d[^1-9]%%n" : "%%%d[^p]p%%n", cbDevName - 1);
    int used = -1;
    // A one-byte buffer holds no name, and a scanf width of 0 is not valid.
    const int n = cbDevName > 1 ? std::sscanf(name, format, szDevName, &used) : 0;
    if (n < 1) {
        ZARN_LOG("Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
    int partition = 0;
    // Without the letter p, as in "nvme0n1", sscanf stops before %n and used stays -1: a whole
    // disk.
    if (used < 0) return 0;
    switch (zarn::disk::ReadPartitionNumber(name + used, &partition)) {
    case zarn::disk::PartitionNumber::Read: return partition;
    case zarn::disk::PartitionNumber::None: return 0;
    default:
        ZARN_LOG("Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
}
