#include <climits>
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DiskNameToIndex(const char *disk)
{
    if (!disk) return -1;
    const char *p = zarn::disk::SkipDev(disk);
    if (!std::strncmp(p, "sd", 2)) p += 2;
    // Bijective base 26: "a" 0, "z" 25, "aa" 26. Names too long for an int
    // are no disk of ours.
    int value = -1;
    for (; *p >= 'a' && *p <= 'z'; ++p) {
        if (value > (INT_MAX - 25) / 26 - 1) return -1;
        value = (value + 1) * 26 + (*p - 'a');
    }
    return value;
}
