/*
 * Returns the fan bits of pin 18 as a mask cut to the fan count; a unit not on gives 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705WhichFanErr(EboxHandle *h, int *)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, -1, 0, &answer)) return answer;
    if (!h->IsPowerOn || !h->FanCountGet) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return -1;
    }
    if (h->IsPowerOn(h, nullptr) != 1) return 0;
    const int fans = h->FanCountGet(h);
    if (fans <= 0) return fans;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(18, h, &v, 1)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    // Fan bits sit below the power bit (5).
    const int n = fans < 5 ? fans : 5;
    // With 3 fans the mask is 0x7, so a reading of 0x2a gives 2: fan 1.
    return static_cast<int>(v & ((1u << n) - 1));
}
