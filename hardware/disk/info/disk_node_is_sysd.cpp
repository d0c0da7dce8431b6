/*
 * Tests the device path for "sysd"; a missing disk counts as one.
 */
#include <cstring>

#include "disk/disk_internal.h"

extern "C" int DiskNodeIsSysd(const DiskInfoList *node)
{
    if (!node || !node->pDisk) return 1;
    return std::strstr(node->pDisk->szDevPath, "sysd") ? 1 : 0;
}
