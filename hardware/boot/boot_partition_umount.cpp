/*
 * Counterpart of ZARNBootPartitionMount: the same partition 2, passed with 0.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int ZARNBootPartitionUmount(void) { return BootDeviceMountSet(zarn::boot::PartitionDevice(2), 0); }
