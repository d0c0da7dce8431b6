/*
 * Returns the name as SkipDev leaves it; null stays null.
 */
#include "disk/disk_name_internal.h"

extern "C" const char *DiskNameStripDev(const char *disk)
{
    return disk ? zarn::disk::SkipDev(disk) : nullptr;
}
