/*
 * Passes partition 1's device to BootDeviceMountSet with 1 and returns its result.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int ZARNFactoryPartitionMount(void) { return BootDeviceMountSet(zarn::boot::PartitionDevice(1), 1); }
