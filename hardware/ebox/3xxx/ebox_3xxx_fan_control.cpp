#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3xxxFanControl(EboxHandle *h, int level)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    if (level < 1 || level > 9) {
        ZARN_LOG("Unsupport fan control");
        return 0;
    }
    // Bit 10 is the high bit of the fan code, bit 5 its low bit.
    const unsigned int bits = level == 1 ? 0x420u : level <= 4 ? 0x400u : level == 5 ? 0x20u : 0;
    return zarn::ebox::Set3xxx(h, [&](EboxHandle *hh, unsigned int word) {
        return zarn::ebox::Put(hh, (word & ~0x420u) | bits);
    });
}
