/*
 * Sends a command word, selector included, as three file writes. It takes no semaphore, so the
 * caller must hold it across all three.
 */
#include "ebox/ebox_internal.h"

using zarn::ebox::Group;

extern "C" int Ebox9705WriteGpio(EboxHandle *h, unsigned int value)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const Group group = zarn::ebox::GroupOfText(Ebox9705UniqueGet(h));
    const unsigned int pin20 = static_cast<unsigned int>(Ebox9705PinMaskGet(h, 20));
    // In this group the raid ready bits 2 and 3 are crossed: mode 1's 0x4 goes out as 0x8.
    if ((value & pin20) && group == Group::G9B) value = zarn::ebox::SwapBits(value, 2, 3);
    // Both strobes up, the write strobe (bit 8) down, up again.
    if (!EboxGpioFileWrite(h, value | 0x300) || !EboxGpioFileWrite(h, (value | 0x300) & ~0x100u) ||
        !EboxGpioFileWrite(h, value | 0x300)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    return 1;
}
