/*
 * Writes the level as a two-bit fan code into the low bits of pin 20, keeping its other outputs.
 * Level 1 becomes code 3, levels 2 to 4 code 2, level 5 code 1 and the rest code 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705FanControl(EboxHandle *h, int level)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer)) return answer;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 20, &sel)) return 0;
    if (level < 1 || level > 9) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const unsigned int code = level == 1 ? 3 : level <= 4 ? 2 : level == 5 ? 1 : 0;
    // Bit 4 stays 0: a fan change never starts a power pulse.
    return zarn::ebox::Rmw9705(h, 20, [&](EboxHandle *hh, unsigned int cur) {
        return zarn::ebox::Put(hh, ((cur & ~0x3u) | sel | code) & ~0x10u);
    });
}
