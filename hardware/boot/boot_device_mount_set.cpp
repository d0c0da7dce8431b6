/*
 * Mounts or releases the given device, or partition 2 when null.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootDeviceMountSet(const char *device, int mode)
{
    return zarn::boot::MountSet(device ? device : zarn::boot::PartitionDevice(2), ZARN_BOOT_MOUNT_POINT, mode);
}
