/*
 * Changes one disk LED bit of pin 17, set for state 4 and cleared for state 3; index 2 touches
 * only 0x4.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705LedDiskStatusControl(EboxHandle *h, int state, int index)
{
    // An index of 5 would reach the bit that Ebox9705PsuBuzzerMute pulses.
    if (index < 0 || index > 4 || !h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const int error_state = zarn::ebox::ErrorState(h);
    if (error_state < 0) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 0;
    }
    // Error state 1 answers success without touching the chip.
    if (error_state == 1) return 1;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    if (state != 3 && state != 4) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const unsigned int bit = 1u << index;
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        return zarn::ebox::Put(hh, (cur & ~bit) | sel | (state == 4 ? bit : 0));
    });
}
