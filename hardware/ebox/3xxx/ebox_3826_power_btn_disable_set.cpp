/*
 * Disables or enables the power button through bit 15 of a word, but writes only when the current
 * state differs from the wanted one.
 */
#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3826PowerBtnDisableSet(EboxHandle *h, int disable)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer, 0)) return answer;
    if (!h->IsPowerBtnDisabled) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 0;
    }
    const int now = h->IsPowerBtnDisabled(h);
    if (now < 0) return 0;
    // Any nonzero request becomes 1, to compare with the state read above.
    const int want = disable ? 1 : 0;
    if (now == want) return 1;
    return zarn::ebox::Set3xxx(
        h,
        [&](EboxHandle *hh, unsigned int word) {
            // Only bit 15 changes: 0x0010 becomes 0x8010 to disable and goes back to 0x0010 to
            // enable.
            return zarn::ebox::Put(hh, want ? (word | 0x8000u) : (word & ~0x8000u));
        },
        true);
}
