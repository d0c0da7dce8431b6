#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxIsPowerOn(EboxHandle *h, int *value)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, -1, 1, &answer)) return answer;
    unsigned int v = 0;
    if (value) {
        v = static_cast<unsigned int>(*value);
    } else if (!EboxGpioInfoGet(4, h, &v, 1)) {
        return -1;
    }
    // Bit 1 is set while the unit is off.
    return (v & 0x2) ? 0 : 1;
}
