/*
 * Reports the cached mask_serial attribute of a disk as 1 or 0 and, for own-brand disks that are
 * not SSDs, has the storage tool refill the attribute when the cache has no answer. A lock file
 * around the refill keeps parallel callers from repeating it. If there is still no answer
 * afterwards, the result is 0.
 */
#include <cstdio>

#include "disk/disk_files_internal.h"

namespace {

constexpr const char *kAttr = "mask_serial";

// 1 or 0 from the cache, -1 when it has no answer.
int Cached(const char *device)
{
    int value = 0;
    if (DiskCacheIntGet(device, kAttr, &value) != 0) return -1;
    return value == 1 ? 1 : 0;
}

} // namespace

extern "C" int DiskIsMaskSerial(const char *device)
{
    if (!device) return 0;
    int masked = Cached(device);
    if (masked >= 0) return masked;
    if (DiskIsSsd(device) != 0 || DiskIsOwnBrand(device) != 1) return 0;

    char name[256];
    zarn::disk::NameFromDevicePath(device, name, sizeof name);
    if (!zarn::disk::IsPlainName(name)) return 0;
    ZARN_LOG("Failed to get %s status of %s, retry it", kAttr, device);
    char lockPath[512];
    std::snprintf(lockPath, sizeof lockPath, "%s/%s/.lock.%s", ZARN_DISK_ATTR_CACHE_DIR, name, kAttr);
    int fd = -1;
    const int locked = ZARNLIBCFileLockTimeByFile(lockPath, 1, 3, &fd);
    zarn::Cleanup unlock = [&] {
        if (fd >= 0) ZARNLIBCFileUnlockByFile(fd);
    };
    if (locked == 1) {
        // Another caller may have refilled the attribute while this one waited for the lock.
        masked = Cached(device);
        if (masked >= 0) return masked;
        // The storage service fills the attribute in again.
        if (ZARNLIBCExec(ZARN_STORAGE_TOOL, "--reset-disk-attr", name, "serial-mask", nullptr) < 0)
            ZARN_LOG("Failed to re-set %s status of %s", kAttr, device);
    }
    // Read even when the lock was not obtained, since its holder may have finished by now.
    masked = Cached(device);
    if (masked < 0) {
        ZARN_LOG("Failed to re-get %s status of %s", kAttr, device);
        return 0;
    }
    return masked;
}
