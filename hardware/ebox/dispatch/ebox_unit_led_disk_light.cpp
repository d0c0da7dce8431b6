/*
 * Runs down the chip chain and stops at the first failure; chips with an empty slot are passed
 * over.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitLedDiskLight(EboxHandle *h, int on)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    for (EboxHandle *c = h->chip; c; c = c->chip)
        if (c->LedDiskLight && c->LedDiskLight(c, on) == 0) return 0;
    return 1;
}
