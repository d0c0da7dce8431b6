// The decimal readers of the status-debug overrides.
#ifndef ZARN_HW_DISK_STATUS_DEBUG_INT_H
#define ZARN_HW_DISK_STATUS_DEBUG_INT_H

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "disk/disk_internal.h"

namespace zarn::disk {

// 1 with the key's decimal value, 0 when absent or not a number, -1.
int StatusDebugIntGet(const char *device, const char *key, int *value, zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::disk

#endif
