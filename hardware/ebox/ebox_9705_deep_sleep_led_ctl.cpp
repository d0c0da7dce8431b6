/*
 * Switches bit 0x80 of pin 17 in a locked read-modify-write. Unlike the other 9705 set operations
 * here, it answers 0 in the error-handling state.
 */
#include "ebox_internal.h"

extern "C" int Ebox9705DeepSleepLedCtl(EboxHandle *h, int on)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    if (state == 1) return 0;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        // Rmw9705 hands over data bits only, so the selector must be added again.
        return zarn::ebox::Put(hh, (cur & ~0x80u) | sel | (on ? 0x80u : 0));
    });
}
