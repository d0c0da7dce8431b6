/*
 * Mounts partition 1 at the EFI mount point, or releases it.
 */
#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootEfiPartitionMountSet(int mode)
{
    return zarn::boot::MountSet(zarn::boot::PartitionDevice(1), ZARN_BOOT_EFI_MOUNT_POINT, mode);
}
