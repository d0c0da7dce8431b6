/*
 * Installs a disk sleep hook and returns the previous one, so a caller can restore it.
 */
#include "disk/disk_internal.h"

extern "C" DiskSleepFn DiskSleepSet(DiskSleepFn fn)
{
    return zarn::disk::gDiskSleep.exchange(fn);
}
