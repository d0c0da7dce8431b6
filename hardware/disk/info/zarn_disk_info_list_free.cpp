/*
 * Frees a whole list with its records; null is an empty list.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" void ZARNDiskInfoListFree(DiskInfoList *list)
{
    while (list) {
        // Saved first, since the node is gone after free.
        DiskInfoList *next = list->next;
        DiskInfoFree(list->pDisk);
        std::free(list);
        list = next;
    }
}
