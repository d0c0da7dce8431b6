/*
 * Appends a record at the list's tail, keeping enumeration order.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" void DiskListPush(DiskInfoList **list, DiskInfo *info)
{
    if (!list || !info) return;
    auto *node = static_cast<DiskInfoList *>(std::calloc(1, sizeof(DiskInfoList)));
    if (!node) {
        ZARN_LOG("Failed to allocate, errno=%m");
        return;
    }
    // The pointer is stored, not copied: freeing the list frees info.
    node->pDisk = info;
    DiskInfoList **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}
