/*
 * Frees a whole list, reading next before each record goes; null is an empty list.
 */
#include <cstdlib>

#include "core_internal.h"

extern "C" void ZARNVolumeInfoListFree(VolumeInfo *list)
{
    while (list) {
        VolumeInfo *next = list->next;
        std::free(list);
        list = next;
    }
}
