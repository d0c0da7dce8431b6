/*
 * Reads both texts with raw set to 1, which leaves a masked serial character as it is.
 */
#include "smartctl/smart_internal.h"

extern "C" int SmartFirmAndSerialRead(const char *device, char *firm, int firmLen, char *serial, int serialLen)
{
    return DoSmartFirmAndSerialRead(device, firm, firmLen, serial, serialLen, 1);
}
