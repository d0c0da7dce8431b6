/*
 * Asks only the unit's first chip for its fan count, -1 without one.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitFanCountGet(EboxHandle *h)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->FanCountGet) return -1;
    return first->FanCountGet(first);
}
