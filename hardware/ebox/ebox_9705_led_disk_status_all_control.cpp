/*
 * Switches the five low bits of pin 17 together, under the host's semaphore: state 4 sets them,
 * state 3 clears them.
 */
#include "ebox_internal.h"

extern "C" int Ebox9705LedDiskStatusAllControl(EboxHandle *h, int state)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const int error_state = zarn::ebox::ErrorState(h);
    if (error_state < 0) return 0;
    if (error_state == 1) return 1;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    if (state != 3 && state != 4) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        // With cur 0xa3, state 4 writes 0xbf and state 3 writes 0xa0, each with the selector
        // added.
        return zarn::ebox::Put(hh, (cur & ~0x1fu) | sel | (state == 4 ? 0x1fu : 0));
    });
}
