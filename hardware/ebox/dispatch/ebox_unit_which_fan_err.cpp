/*
 * Takes the first chip's fan answer; -1 without it or its slot, with *value unwritten.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitWhichFanErr(EboxHandle *h, int *value)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->WhichFanErr) return -1;
    return first->WhichFanErr(first, value);
}
