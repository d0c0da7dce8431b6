/*
 * Translates through the first chip; without it or its slot, pin comes back unchanged.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitPinMaskGet(EboxHandle *h, int pin)
{
    EboxHandle *first = h ? h->chip : nullptr;
    if (!first || !first->PinMaskGet) return pin;
    return first->PinMaskGet(first, pin);
}
