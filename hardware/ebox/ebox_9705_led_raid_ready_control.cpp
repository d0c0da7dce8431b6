/*
 * Writes a two-bit mode into bits 0x4 and 0x8 of pin 20, under the host's semaphore; modes other
 * than 0, 1, 2 and 5 are refused before the lock is taken.
 */
#include "ebox_internal.h"

extern "C" int Ebox9705LedRaidReadyControl(EboxHandle *h, int mode)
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
    if (!zarn::ebox::Selector9705(h, 20, &sel)) return 0;
    unsigned int bits = 0;
    switch (mode) {
    case 0: bits = 0; break;
    case 1: bits = 0x4; break;
    case 2: bits = 0x8; break;
    case 5: bits = 0xc; break;
    default: ZARN_ERR(ZARN_E_BAD_PARAM); return 0;
    }
    return zarn::ebox::Rmw9705(h, 20, [&](EboxHandle *hh, unsigned int cur) {
        // Bit 0x10 is cleared last, so neither cur nor sel can set it: cur 0x1a in mode 1 gives
        // 0x06 when sel is 0.
        return zarn::ebox::Put(hh, ((cur & ~0xcu) | sel | bits) & ~0x10u);
    });
}
