/*
 * Sets bit 5 of pin 20 to disable the power button and clears it to enable it, after asking the
 * present state so that an unchanged one is not written.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705PowerBtnDisableSet(EboxHandle *h, int disable)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer)) return answer;
    if (!h->IsPowerBtnDisabled) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 0;
    }
    // Any other number would reach bits beyond the button's own.
    const unsigned int want = disable ? 1 : 0;
    const int now = h->IsPowerBtnDisabled(h);
    if (now < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    if (static_cast<unsigned int>(now) == want) return 1;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 20, &sel)) return 0;
    return zarn::ebox::Rmw9705(h, 20, [&](EboxHandle *hh, unsigned int cur) {
        // With want 1, a cur of 0x12 becomes 0x22 beside the selector: the fan code stays and the
        // power pulse bit goes.
        return zarn::ebox::Put(hh, ((cur & ~0x20u) | (want << 5) | sel) & ~0x10u);
    });
}
