/*
 * Maps the kind to one of two kernel files; another kind answers -1 with no error code set here.
 */
#include "serial_internal.h"

extern "C" int ZARNKernelSerialNumberRead(char *buffer, int size, int kind)
{
    if (!buffer || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (kind != 0 && kind != 1) return -1;
    return zarn::SerialTextRead(kind == 0 ? ZARN_KERNEL_SERIAL : ZARN_KERNEL_CUSTOM_SERIAL, buffer, size, 0);
}
