// Test-only stand-in of the disk layer's second half.
#include "zarn/disk.h"

extern "C" int DiskContainerGet(const char *disk, int *container)
{
    if (!disk || !container) return -1;
    return DiskPortToContainer(DiskPortTypeGet(disk), container);
}
