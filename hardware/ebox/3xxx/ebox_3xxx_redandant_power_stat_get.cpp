/*
 * Reports the power supplies from bits 5 and 6 of pin 4, as mask bits 0 and 1 and as their number.
 * A reading of 0x60 gives mask 3 and result 2.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxRedundantPowerStatGet(EboxHandle *h, int *mask)
{
    if (!h || !mask) return -1;
    *mask = 0;
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) return -1;
    // 255 stands apart from the counts 0 to 2, and the mask stays 0.
    if (state == 1) return 255;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(4, h, &v, 1)) return -1;
    if (!h->IsPowerOn) {
        ZARN_LOG("IsPowerOn is not implemented");
        return -1;
    }
    // A unit that is off still tells its supplies.
    int value = static_cast<int>(v);
    if (h->IsPowerOn(h, &value) == -1) return -1;
    if (v & 0x20) *mask |= 1;
    if (v & 0x40) *mask |= 2;
    return ((*mask & 1) ? 1 : 0) + ((*mask & 2) ? 1 : 0);
}
