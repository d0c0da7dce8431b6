/*
 * Pulses bit 0x2000 low, high, low and leaves the other bits of the word as they were.
 */
#include "ebox_internal.h"

extern "C" int Ebox3xxxPsuBuzzerMute(EboxHandle *h)
{
    if (!h) return 0;
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) return 0;
    if (state == 1) return 1;
    return zarn::ebox::Set3xxx(h, [](EboxHandle *hh, unsigned int word) {
        const unsigned int quiet = word & ~0x2000u;
        if (!zarn::ebox::Put(hh, quiet)) return false;
        // Sleep counts microseconds, so each level before the last write is held for 10.
        zarn::ebox::Sleep(10);
        if (!zarn::ebox::Put(hh, quiet | 0x2000u)) return false;
        zarn::ebox::Sleep(10);
        return zarn::ebox::Put(hh, quiet);
    });
}
