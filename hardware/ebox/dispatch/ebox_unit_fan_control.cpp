/*
 * Sends the fan level to the unit's first chip only; without one the answer is 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitFanControl(EboxHandle *h, int level)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->FanControl) return 0;
    return first->FanControl(first, level);
}
