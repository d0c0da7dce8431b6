/*
 * Lets the first chip answer; a null handle, missing chip or empty slot gives 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitIsPowerBtnDisabled(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    EboxHandle *first = h->chip;
    if (!first || !first->IsPowerBtnDisabled) return 0;
    return first->IsPowerBtnDisabled(first);
}
