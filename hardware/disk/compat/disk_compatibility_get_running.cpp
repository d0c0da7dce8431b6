/*
 * Reads the system's version from its file and asks ZARNDiskCompatibilityGet about it; a failed
 * read gives DISK_COMPAT_UNKNOWN.
 */
#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

extern "C" int DiskCompatibilityGetRunning(const char *device, int force)
{
    int base = 0, nano = 0;
    if (DiskCompatSysVersionGet(&base, &nano) != 0) {
        ZARN_LOG("Fail to get nxm version from %s", ZARN_DISK_COMPAT_SYS_VERSION);
        return DISK_COMPAT_UNKNOWN;
    }
    return ZARNDiskCompatibilityGet(device, base, nano, force);
}
