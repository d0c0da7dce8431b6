/*
 * Reads the switch mode from bit 5 of pin 5; a failed read gives -1, error state 1 gives -2.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3826SwitchModeGet(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const int state = zarn::ebox::ErrorState(h);
    if (state < 0) return -1;
    if (state == 1) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -2;
    }
    unsigned int v = 0;
    if (!EboxGpioInfoGet(5, h, &v, 1)) return -1;
    return (v >> 5) & 1;
}
