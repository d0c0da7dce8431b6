/*
 * Opens the BIOS device for reading and writing; the caller must close the descriptor, and -1
 * means failure.
 */
#include <fcntl.h>

#include "hw_internal.h"

extern "C" int ZARNBiosDeviceOpen(void) { return open(ZARN_BIOS_DEVICE, O_RDWR | O_CLOEXEC); }
