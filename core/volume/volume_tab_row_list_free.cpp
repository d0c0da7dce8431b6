/*
 * Frees a row list, reading each link before its node goes.
 */
#include <cstdlib>

#include "core_internal.h"

extern "C" void ZARNVolumeTabRowListFree(VolumeTabRow *list)
{
    while (list) {
        VolumeTabRow *next = list->next;
        std::free(list);
        list = next;
    }
}
