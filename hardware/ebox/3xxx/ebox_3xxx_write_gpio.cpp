/*
 * Sends the value to the command file, first passed through Converter if there is one, with
 * PinMaskGet's bits for pin 0 added.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxWriteGpio(EboxHandle *h, unsigned int value)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    unsigned int command = h->Converter ? h->Converter(h, value) : value;
    if (h->PinMaskGet) command |= static_cast<unsigned int>(h->PinMaskGet(h, 0));
    if (!EboxGpioFileWrite(h, command)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    return 1;
}
