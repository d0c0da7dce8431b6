/*
 * Reads bit 5 of pin 18 in three passes and returns the last one's outcome, so a failed read is
 * replaced by a later good one. Error state 1 counts as on.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705IsPowerOn(EboxHandle *h, int *)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    int result = -1;
    for (int pass = 0; pass < 3; ++pass) {
        const int state = zarn::ebox::ErrorState(h);
        if (state < 0) {
            ZARN_ERR(ZARN_E_EXTERNAL);
            return result;
        }
        if (state == 1) return 1;
        unsigned int v = 0;
        if (!EboxGpioInfoGet(18, h, &v, 1)) {
            ZARN_ERR(ZARN_E_EXTERNAL);
            result = -1;
        } else {
            result = (v >> 5) & 1;
        }
    }
    return result;
}
