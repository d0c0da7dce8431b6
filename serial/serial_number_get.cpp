/*
 * Tries the sources in a fixed order, and the first that applies decides: cluster, dual-head
 * refusal, container edition, kernel.
 */
#include "serial_internal.h"
#include "zarn/ha.h"

extern "C" int ZARNSerialNumberGet(char *buffer, int size)
{
    if (!buffer || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (HAIsRunning() != 0) return HAGetSn(0, buffer, size);
    if (ZARNLIBCConfSupportDualHead() != 0) return -1;
    if (ZARNIsDnxm() != 0) return ZARNDnxmSerialNumberGet(buffer, size);
    return ZARNKernelSerialNumberRead(buffer, size, 0);
}
