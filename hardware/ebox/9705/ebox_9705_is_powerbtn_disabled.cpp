/*
 * Returns bit 5 of pin 20: 1 while the power button is disabled, -1 if the read fails.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705IsPowerBtnDisabled(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, -1, 0, &answer)) return answer;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(20, h, &v, 1)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    return (v >> 5) & 1;
}
