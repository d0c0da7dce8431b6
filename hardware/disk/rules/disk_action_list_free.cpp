/*
 * Frees the nodes, reading each next pointer before its node goes, and nulls the caller's pointer.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" void DiskActionListFree(DISK_ACTION_LIST **list)
{
    if (!list) return;
    for (DISK_ACTION_LIST *node = *list; node;) {
        DISK_ACTION_LIST *next = node->next;
        std::free(node);
        node = next;
    }
    *list = nullptr;
}
