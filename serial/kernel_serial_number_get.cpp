/*
 * Fixes the kind at 0; the shared reader checks the arguments.
 */
#include "serial_internal.h"

extern "C" int ZARNKernelSerialNumberGet(char *buffer, int size) { return ZARNKernelSerialNumberRead(buffer, size, 0); }
