/*
 * Tests a rule's pattern against the disk's vendor name; an empty pattern matches without the
 * lookup, and a failed lookup counts as no match.
 */
#include <regex.h>

#include "disk/disk_internal.h"

extern "C" int DiskVendorMatches(const char *disk, const char *pattern)
{
    if (!disk || !pattern) {
        ZARN_LOG("Invalid arguments");
        return 0;
    }
    if (!*pattern) return 1;
    char vendor[32] = {};
    if (DiskVendorGet(disk, vendor, sizeof vendor) != 0) {
        ZARN_LOG("Fail to get disk vendor name of %s", disk);
        return 0;
    }
    return DiskRegexMatch(vendor, pattern, REG_EXTENDED, REG_NOTEOL, 0);
}
