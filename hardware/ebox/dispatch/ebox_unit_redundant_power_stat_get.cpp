/*
 * Tells two gaps apart: a missing first chip gives -1, an empty slot gives 0 with *mask untouched.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitRedundantPowerStatGet(EboxHandle *h, int *mask)
{
    if (!h || !mask) {
        ZARN_LOG("Wrong parameter");
        return -1;
    }
    EboxHandle *first = h->chip;
    if (!first) return -1;
    if (!first->RedundantPowerStatGet) return 0;
    return first->RedundantPowerStatGet(first, mask);
}
