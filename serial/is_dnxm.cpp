/*
 * Answers a constant 0, so ZARNSerialNumberGet passes over its container-edition branch.
 */
#include "serial_internal.h"

extern "C" int ZARNIsDnxm(void) { return 0; }
