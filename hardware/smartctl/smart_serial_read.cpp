/*
 * Reads the serial with raw set to 0, so a masked character may be restored; the firmware is
 * dropped.
 */
#include "smartctl/smart_internal.h"

extern "C" int SmartSerialRead(const char *device, char *serial, int serialLen)
{
    // Must not be smaller than SMART_FIRMWARE_MIN, or the read is refused.
    char firm[32];
    return DoSmartFirmAndSerialRead(device, firm, sizeof firm, serial, serialLen, 0);
}
