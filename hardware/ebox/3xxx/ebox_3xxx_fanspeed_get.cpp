/*
 * Turns pin 4 into a fan level: 4 with bit 3 set, otherwise 6; a failed read, a unit not on or bit
 * 0 set gives 1.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxFanspeedGet(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 1, 6, &answer)) return answer;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(4, h, &v, 1)) return 1;
    if (!h->IsPowerOn) {
        ZARN_LOG("IsPowerOn is not implemented");
        return 1;
    }
    int value = static_cast<int>(v);
    if (h->IsPowerOn(h, &value) != 1) return 1;
    if (v & 0x1) return 1;
    return (v & 0x8) ? 4 : 6;
}
