/*
 * Frees each record with its device list and chip chain; the unit's own handle is part of the
 * record.
 */
#include <cstdlib>

#include "ebox/ebox_internal.h"

extern "C" void EboxHostListFree(EboxHost *list)
{
    while (list) {
        EboxHost *next = list->next;
        if (list->device_list) ZARNLIBCSzListFree(list->device_list);
        EboxChipChainFree(list->handle.chip);
        std::free(list);
        list = next;
    }
}
