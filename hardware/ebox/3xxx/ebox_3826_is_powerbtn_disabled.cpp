/*
 * Reads the power button's disabled state from bit 4 of a GPIO word: 0x10 gives 1, 0x0f gives 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3826IsPowerBtnDisabled(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, -1, 0, &answer, 0)) return answer;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(5, h, &v, 1)) return -1;
    return (v >> 4) & 1;
}
