/*
 * Picks the source of the custom serial number; the dual-head refusal leaves the buffer as it was.
 */
#include "serial_internal.h"
#include "zarn/ha.h"

extern "C" int ZARNCustomSerialNumberGet(char *buffer, int size)
{
    if (!buffer || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (HAIsRunning() != 0) return HAGetSn(1, buffer, size);
    if (ZARNLIBCConfSupportDualHead() != 0) return -1;
    return ZARNKernelSerialNumberRead(buffer, size, 1);
}
