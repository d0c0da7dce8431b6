/*
 * The first chip answers for the unit; -1 without it or its slot, with *value unwritten.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitIsPowerOn(EboxHandle *h, int *value)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->IsPowerOn) return -1;
    return first->IsPowerOn(first, value);
}
