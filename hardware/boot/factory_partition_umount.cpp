/*
 * Counterpart of ZARNFactoryPartitionMount: the same partition 1, passed with 0.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int ZARNFactoryPartitionUmount(void) { return BootDeviceMountSet(zarn::boot::PartitionDevice(1), 0); }
