// Owners of the disk records of the hardware library (C++ users only).
#ifndef ZARN_DISK_OWNERS_H
#define ZARN_DISK_OWNERS_H

#ifdef __cplusplus
#include "zarn/disk.h"
#include "zarn/owners.h"

namespace zarn {
// A disk record, and a list of them.
using UniqueDiskInfo = Unique<PointerTraits<DiskInfo, &DiskInfoFree>>;
using UniqueDiskInfoList = Unique<PointerTraits<DiskInfoList, &ZARNDiskInfoListFree>>;
} // namespace zarn
#endif

#endif
