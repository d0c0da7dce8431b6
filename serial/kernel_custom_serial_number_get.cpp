/*
 * Fixes the kind at 1, leaving argument checks to ZARNKernelSerialNumberRead.
 */
#include "serial_internal.h"

extern "C" int ZARNKernelCustomSerialNumberGet(char *buffer, int size)
{
    return ZARNKernelSerialNumberRead(buffer, size, 1);
}
