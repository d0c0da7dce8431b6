/*
 * Sets the five disk LED bits of the state word for state 4 and clears them for state 3, keeping
 * the other outputs.
 */
#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3xxxLedDiskStatusAllControl(EboxHandle *h, int state)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    if (state != 3 && state != 4) {
        ZARN_LOG("Unsupport disk status led control");
        return 0;
    }
    return zarn::ebox::Set3xxx(h, [&](EboxHandle *hh, unsigned int word) {
        return zarn::ebox::Put(hh, (word & ~0x1fu) | (state == 4 ? 0x1fu : 0));
    });
}
