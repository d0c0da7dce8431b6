/*
 * Changes bit 6 of pin 17 alone, clearing it to light the disk light and setting it to put the
 * light out.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705LedDiskLight(EboxHandle *h, int on)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 0, &answer)) return answer;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 17, &sel)) return 0;
    // The disk light is lit by a 0.
    return zarn::ebox::Rmw9705(h, 17, [&](EboxHandle *hh, unsigned int cur) {
        return zarn::ebox::Put(hh, (cur & ~0x40u) | sel | (on ? 0 : 0x40u));
    });
}
