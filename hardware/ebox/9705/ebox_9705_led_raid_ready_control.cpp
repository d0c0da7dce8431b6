/*
 * Writes the mode into bits 2 and 3 of pin 20; mode 5 sets both, and numbers other than 0, 1, 2
 * and 5 are refused.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705LedRaidReadyControl(EboxHandle *h, int mode)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer)) return answer;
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
        // Bit 4 is forced to 0 because Ebox9705PowerControl uses it as the power pulse.
        return zarn::ebox::Put(hh, ((cur & ~0xcu) | sel | bits) & ~0x10u);
    });
}
