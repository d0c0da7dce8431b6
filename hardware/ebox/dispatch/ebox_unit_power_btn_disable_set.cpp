/*
 * Passes the request to the first chip alone; a null handle also records ZARN_E_BAD_PARAM.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitPowerBtnDisableSet(EboxHandle *h, int disable)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    EboxHandle *first = h->chip;
    if (!first || !first->PowerBtnDisableSet) return 0;
    return first->PowerBtnDisableSet(first, disable);
}
