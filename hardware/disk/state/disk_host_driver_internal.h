// The driver of the SCSI host that holds a disk.
#ifndef ZARN_HW_DISK_HOST_DRIVER_INTERNAL_H
#define ZARN_HW_DISK_HOST_DRIVER_INTERNAL_H

#include <glob.h>

#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

namespace zarn::disk {

// 1 when the proc_name of a host above the disk reads driver ("mvSata\n"),
// 0 when none does, -1.
// Logged at the caller's file and line.
int HostDriverIs(const char *disk, const char *driver, zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::disk

#endif
