/*
 * Reads bit 0 of pin 19; -1 reports a failure and -2 the error-handling state.
 */
#include "ebox_internal.h"

extern "C" int Ebox9705SwitchModeGet(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    if (state == 1) return -2;
    unsigned int v = 0;
    // The last argument is 1 here; Rmw9705, which already holds the semaphore, passes 0.
    if (!EboxGpioInfoGet(19, h, &v, 1)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    return v & 1;
}
