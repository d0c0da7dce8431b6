#include "ebox/ebox_internal.h"

extern "C" int Ebox9705PinMaskGet(EboxHandle *, int pin)
{
    // Pins 16 to 30: the pin's offset in bits 10 to 13.
    const unsigned int offset = static_cast<unsigned int>(pin) - 16u;
    return offset <= 14 ? static_cast<int>(offset << 10) : 0xff;
}
