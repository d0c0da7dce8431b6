/*
 * Writes the pin's select command to the chip's command file, then fetches the answer. It takes no
 * semaphore itself; EboxGpioInfoGet does that around both steps.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxReadGpio(EboxHandle *h, int pin, unsigned int *value)
{
    if (!h || !value || pin == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    // Without PinMaskGet the bare pin number is the command.
    const unsigned int command = h->PinMaskGet ? static_cast<unsigned int>(h->PinMaskGet(h, pin)) : static_cast<unsigned int>(pin);
    if (!EboxGpioFileWrite(h, command)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    if (!zarn::ebox::GpioAnswerGet(h, value)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    return 1;
}
