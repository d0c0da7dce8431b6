/*
 * Writes the mode into bits 11 and 12 of the state word: mode 1 sets 0x800, mode 2 sets 0x1000,
 * and mode 0 clears both.
 */
#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3xxxLedRaidReadyControl(EboxHandle *h, int mode)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    if (mode < 0 || mode > 2) {
        ZARN_LOG("Unsupport raid ready led control");
        return 0;
    }
    const unsigned int bits = mode == 1 ? 0x800u : mode == 2 ? 0x1000u : 0;
    return zarn::ebox::Set3xxx(h, [&](EboxHandle *hh, unsigned int word) {
        return zarn::ebox::Put(hh, (word & ~0x1800u) | bits);
    });
}
