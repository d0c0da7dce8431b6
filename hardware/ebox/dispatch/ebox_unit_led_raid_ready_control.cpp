/*
 * Passes mode to the first chip alone; 0 when it or its slot is missing.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitLedRaidReadyControl(EboxHandle *h, int mode)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->LedRaidReadyControl) return 0;
    return first->LedRaidReadyControl(first, mode);
}
