/*
 * Lists the disks under a device. An ordinary device yields its own name; a device-mapper one
 * yields the entries of its sysfs slaves directory, polled until the count is acceptable. The
 * caller receives the list only on success, and failures leave the output untouched.
 */
#include <cstdio>

#include "disk/disk_name_internal.h"

namespace {
// One second passes before each listing but the first, so a caller may be held for about 21
// seconds.
constexpr int kListings = 22;
} // namespace

extern "C" int DmSlaveDiskListGet(const char *szDevice, SzList **ppslDiskList)
{
    ZARN_DISK_ARG_CHECK((((void *)0) != szDevice), -1);
    ZARN_DISK_ARG_CHECK((NULL != ppslDiskList), -1);
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(1024));
    if (!list) {
        ZARN_LOG("Failed to alloc disk list");
        return -1;
    }
    char name[4096];
    if (DevNameGet(szDevice, name, sizeof name) != 0) {
        ZARN_LOG("Can't get the device name %s", szDevice);
        return -1;
    }
    if (!DiskIsDeviceMapper(name)) {
        if (ZARNLIBCSzListPush(zarn::InOutParam(list), name) < 0) {
            ZARN_LOG("Failed to alloc disk list");
            return -1;
        }
        *ppslDiskList = list.release();
        return 0;
    }

    char dir[4200];
    std::snprintf(dir, sizeof dir, ZARN_SYSFS_BLOCK "/%s/slaves/", name);
    if (!ZARNLIBCFileCheckDir(dir)) {
        ZARN_LOG("slave path is not existed: %s", dir);
        return -1;
    }
    // The slaves of a new mapping appear one by one: wait until one or two
    // are there.
    for (int i = 0; i < kListings; ++i) {
        if (i > 0) zarn::hw::Sleep(std::chrono::seconds(1));
        const int count = ZARNLIBCFileEnumDir(dir, nullptr, zarn::InOutParam(list), ZARN_ENUM_DIRS);
        // Any other count, zero and failures included, leads to another listing, and after the
        // last one to -1.
        if (count == 1 || count == 2) {
            *ppslDiskList = list.release();
            return 0;
        }
    }
    ZARN_LOG("Failed to opendir %s", dir);
    return -1;
}
