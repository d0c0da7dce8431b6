/*
 * Asks the unit's first chip for the fan speed; without a chip or slot the answer is 1.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitFanspeedGet(EboxHandle *h)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->FanspeedGet) return 1;
    return first->FanspeedGet(first);
}
