/*
 * Writes value through WriteGpio, between Wait and Signal if lock is set. The pin is ignored, and
 * a failed Signal is only logged.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxGpioInfoSet(int, EboxHandle *h, unsigned int value, int lock)
{
    if (!h) return 0;
    if (lock && h->Wait && !h->Wait(h)) {
        ZARN_LOG("Wait fail");
        return 0;
    }
    int ok = 1;
    if (h->WriteGpio && !h->WriteGpio(h, value)) {
        ZARN_LOG("Write GPIO fail");
        ok = 0;
    }
    if (lock && h->Signal && !h->Signal(h)) ZARN_LOG("Signal fail");
    return ok;
}
