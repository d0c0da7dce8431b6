/*
 * Enumerates disks with the bundle type fixed to drives.
 */
#include "drive_bundle/drive_bundle_internal.h"

extern "C" int ZARNDriveBundleDiskEnum(DiskInfoList **list)
{
    return DriveBundleDiskEnumByType(list, DRIVE_BUNDLE_TYPE_DRIVE);
}
