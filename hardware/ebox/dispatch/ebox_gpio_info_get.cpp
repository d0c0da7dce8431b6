/*
 * Reads a pin through ReadGpio, between Wait and Signal if lock is set; without ReadGpio it
 * answers 1 and leaves value untouched.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxGpioInfoGet(int pin, EboxHandle *h, unsigned int *value, int lock)
{
    if (pin == 0 || !h || !value) return 0;
    if (lock && h->Wait && !h->Wait(h)) {
        ZARN_LOG("Wait fail");
        return 0;
    }
    const int ok = h->ReadGpio ? (h->ReadGpio(h, pin, value) ? 1 : 0) : 1;
    if (lock && h->Signal && !h->Signal(h)) ZARN_LOG("Signal fail");
    return ok;
}
