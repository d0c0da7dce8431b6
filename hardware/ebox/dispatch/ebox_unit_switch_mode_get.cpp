/*
 * Returns the first chip's switch mode, or -1 when handle, chip or slot is missing.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitSwitchModeGet(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    EboxHandle *first = h->chip;
    if (!first || !first->SwitchModeGet) return -1;
    return first->SwitchModeGet(first);
}
