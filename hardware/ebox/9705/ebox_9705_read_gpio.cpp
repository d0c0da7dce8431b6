#include "ebox/ebox_internal.h"

using zarn::ebox::Group;

extern "C" int Ebox9705ReadGpio(EboxHandle *h, int pin, unsigned int *value)
{
    if (!h || !value || pin == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    const unsigned int sel = h->PinMaskGet ? static_cast<unsigned int>(h->PinMaskGet(h, pin)) : static_cast<unsigned int>(pin);
    const Group group = zarn::ebox::GroupOfText(Ebox9705UniqueGet(h));
    // Select with both strobes up, then the read strobe (bit 9) down.
    if (!EboxGpioFileWrite(h, sel | 0x300) || !EboxGpioFileWrite(h, sel | 0x100)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    unsigned int v = 0;
    if (!zarn::ebox::GpioAnswerGet(h, &v)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    // These units wire the fan speed code of pin 20 the other way round.
    if (pin == 20 && zarn::ebox::In(group, {Group::G9B, Group::G9D, Group::G9E})) v = zarn::ebox::SwapBits(v, 0, 1);
    *value = v;
    if (!EboxGpioFileWrite(h, sel | 0x300)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    return 1;
}
