/*
 * Pulses bit 0x20 of pin 17 low, high, low. The whole pulse runs inside one Rmw9705 call, so the
 * semaphore is held through both waits.
 */
#include "ebox_internal.h"

extern "C" int Ebox9705PsuBuzzerMute(EboxHandle *h)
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
    if (state == 1) return 1;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        // The base value carries the selector, so all three writes address the same pin and differ
        // only in bit 0x20.
        const unsigned int base = (cur & ~0x20u) | sel;
        if (!zarn::ebox::Put(hh, base)) return false;
        zarn::ebox::Sleep(10);
        if (!zarn::ebox::Put(hh, base | 0x20u)) return false;
        zarn::ebox::Sleep(10);
        return zarn::ebox::Put(hh, base);
    });
}
