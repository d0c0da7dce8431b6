/*
 * Exchanges the disk hook atomically and returns the previous one; null brings back the system
 * call.
 */
#include "disk/disk_internal.h"

extern "C" ZARNDiskIoctlFn ZARNDiskIoctlSet(ZARNDiskIoctlFn fn)
{
    return zarn::disk::gDiskIoctl.exchange(fn);
}
