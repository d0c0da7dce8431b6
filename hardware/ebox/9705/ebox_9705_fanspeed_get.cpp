/*
 * Reads the fan code of pin 20 back as a level; a unit not on or with a failed fan gives 1.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705FanspeedGet(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 1, 6, &answer, 0)) return answer;
    if (!h->IsPowerOn || !h->WhichFanErr) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 1;
    }
    if (h->IsPowerOn(h, nullptr) != 1) return 1;
    if (h->WhichFanErr(h, nullptr) != 0) return 1;
    unsigned int v = 0;
    if (!EboxGpioInfoGet(20, h, &v, 1)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 1;
    }
    // The reverse of Ebox9705FanControl: code 2, written for levels 2 to 4, reads back as 4.
    static constexpr int kSpeed[4] = {6, 5, 4, 1};
    return kSpeed[v & 0x3];
}
