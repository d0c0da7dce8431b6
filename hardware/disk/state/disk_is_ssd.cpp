/*
 * Reads the rotational flag of the disk's queue from sysfs: the character '0' gives 1, another
 * character gives 0, and -1 means that the flag could not be read.
 */
#include <cstdio>

#include "disk/disk_files_internal.h"

extern "C" int DiskIsSsd(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char name[256] = {};
    // The name becomes part of a sysfs path: "/dev/sda" yields "sda", and a name that fails the
    // plain-name test is refused before it is used.
    if (std::sscanf(device, "/dev/%255s", name) != 1 || !zarn::disk::IsPlainName(name)) {
        ZARN_LOG("Can't parse Node name from %s", device);
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "/sys/block/%s/queue/rotational", name);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_LOG("Can't open file %s", path);
        return -1;
    }
    const int c = std::fgetc(f.get());
    if (c == EOF) {
        ZARN_LOG("Can't read file %s", path);
        return -1;
    }
    return c == '0' ? 1 : 0;
}
