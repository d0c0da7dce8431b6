/*
 * Switches power through the first chip alone; 0 when it or its slot is missing.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitPowerControl(EboxHandle *h, int on)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->PowerControl) return 0;
    return first->PowerControl(first, on);
}
