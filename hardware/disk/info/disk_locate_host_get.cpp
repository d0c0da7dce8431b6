/*
 * Calls LocateHost with the real expansion unit lookup.
 */
#include "disk_locate_host_internal.h"

extern "C" int DiskLocateHostGet(const char *disk, char *buf, int buflen, int internalToo)
{
    return zarn::disk::LocateHost(disk, buf, buflen, internalToo, EboxDiskUnitNameLookup);
}
