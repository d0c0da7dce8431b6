/*
 * Passes partition 2's device to BootDeviceMountSet with 1 and returns its result.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int ZARNBootPartitionMount(void) { return BootDeviceMountSet(zarn::boot::PartitionDevice(2), 1); }
