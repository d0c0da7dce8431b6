// The host that holds a disk: the expansion unit's name, or the box's own.
#ifndef ZARN_HW_DISK_LOCATE_HOST_INTERNAL_H
#define ZARN_HW_DISK_LOCATE_HOST_INTERNAL_H

#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

namespace zarn::disk {

using UnitNameLookup = int (*)(const char *disk, char *buf, int buflen);

// The host name into buf: 0, or -1. A disk of the box itself gets the
// model name only with internalToo. Logged at the caller's file and line.
int LocateHost(const char *disk, char *buf, int buflen, int internalToo, UnitNameLookup lookup,
               zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::disk

#endif
