/*
 * Counts the supplies of a running unit from bits 6 and 7 of pin 18. A reading with only 0x80 of
 * the two gives mask 2 and result 1.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705RedundantPowerStatGet(EboxHandle *h, int *mask)
{
    if (!h || !mask) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    *mask = 0;
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    if (state == 1) return 255;
    if (!h->IsPowerOn) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return -1;
    }
    const int on = h->IsPowerOn(h, nullptr);
    // Off answers 0 and unknown -1, both with an empty mask.
    if (on != 1) return on;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(18, h, &v, 1)) return -1;
    if (v & 0x40) *mask |= 1;
    if (v & 0x80) *mask |= 2;
    return ((*mask & 1) ? 1 : 0) + ((*mask & 2) ? 1 : 0);
}
