/*
 * Tells support from whether the first chip's IsPowerBtnDisabled slot is filled, without calling
 * it.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitIsSupportPowerBtnDisable(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    EboxHandle *first = h->chip;
    if (!first) return -1;
    return first->IsPowerBtnDisabled ? 1 : 0;
}
