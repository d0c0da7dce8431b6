/*
 * Sets or clears bit 0x8000 of the word through Set3xxx, but only when IsPowerBtnDisabled reports
 * a different state. In the error-handling state it answers 1 without writing.
 */
#include "ebox_internal.h"

extern "C" int Ebox3826PowerBtnDisableSet(EboxHandle *h, int disable)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) return 0;
    if (state == 1) return 1;
    if (!h->IsPowerBtnDisabled) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 0;
    }
    const int now = h->IsPowerBtnDisabled(h);
    if (now < 0) return 0;
    // Any non-zero disable becomes 1 so that it compares with the state read.
    const int want = disable ? 1 : 0;
    if (now == want) return 1;
    return zarn::ebox::Set3xxx(
        h,
        [&](EboxHandle *hh, unsigned int word) {
            return zarn::ebox::Put(hh, want ? (word | 0x8000u) : (word & ~0x8000u));
        },
        true);
}
