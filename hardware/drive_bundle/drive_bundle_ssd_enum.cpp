/*
 * Enumerates disks with the bundle type fixed to SSDs.
 */
#include "drive_bundle/drive_bundle_internal.h"

extern "C" int DriveBundleSsdEnum(DiskInfoList **list) { return DriveBundleDiskEnumByType(list, DRIVE_BUNDLE_TYPE_SSD); }
