/*
 * Removes and frees the nodes the callback picks, returning how many stay.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" int DiskInfoListFilter(DiskInfoList **list, int (*remove)(const DiskInfoList *node))
{
    if (!list || !remove) return 0;
    int kept = 0;
    // link points at the pointer to change, so removing the head needs no special case.
    for (DiskInfoList **link = list; *link;) {
        DiskInfoList *node = *link;
        if (remove(node)) {
            *link = node->next;
            DiskInfoFree(node->pDisk);
            std::free(node);
            continue;
        }
        ++kept;
        link = &node->next;
    }
    return kept;
}
