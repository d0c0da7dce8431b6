/*
 * Puts the pin number above bit 6: pin 4 gives 0x200.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxPinMaskGet(EboxHandle *, int pin) { return static_cast<int>(static_cast<unsigned int>(pin) << 7); }
