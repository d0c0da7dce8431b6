/*
 * Frees a DiskSmartInfo list, strings included. A null list or null field is allowed, so partly
 * filled records can be passed too.
 */
#include <cstdlib>
#include <initializer_list>

#include "disk/disk_internal.h"

extern "C" void DiskSmartInfoListFree(DiskSmartInfo *list)
{
    while (list) {
        DiskSmartInfo *next = list->next;
        for (char *field : {list->szId, list->szName, list->szCurrent, list->szWorst, list->szThreshold, list->szRaw})
            std::free(field);
        std::free(list);
        list = next;
    }
}
