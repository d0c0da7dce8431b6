/*
 * Pulses bit 5 of pin 17 low, high and low again, 10 microseconds apart. The three words share one
 * base, so the disk LED and light bits stay the same throughout.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705PsuBuzzerMute(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer)) return answer;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        const unsigned int base = (cur & ~0x20u) | sel;
        if (!zarn::ebox::Put(hh, base)) return false;
        zarn::hw::Sleep(std::chrono::microseconds(10));
        if (!zarn::ebox::Put(hh, base | 0x20u)) return false;
        zarn::hw::Sleep(std::chrono::microseconds(10));
        return zarn::ebox::Put(hh, base);
    });
}
