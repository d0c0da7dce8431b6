/*
 * Maps a disk name to its container bit by way of its port type.
 */
#include "disk/disk_internal.h"

extern "C" int DiskContainerGet(const char *disk, int *container)
{
    if (!disk || !container) {
        ZARN_LOG("bad paramters");
        return -1;
    }
    return DiskPortToContainer(DiskPortTypeGet(disk), container);
}
