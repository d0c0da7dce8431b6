/*
 * Passes the request to the unit's first chip; a chip without the method counts as success.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitDeepSleepLedCtl(EboxHandle *h, int on)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    EboxHandle *first = h->chip;
    if (!first || !first->DeepSleepLedCtl) return 1;
    return first->DeepSleepLedCtl(first, on);
}
