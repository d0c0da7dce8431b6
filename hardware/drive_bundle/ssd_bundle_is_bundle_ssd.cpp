/*
 * Tells whether a disk is a bundle SSD, from the attribute cache if it holds a value and by
 * probing otherwise. A cache failure returns -1 without a probe.
 */
#include <cstdio>

#include "drive_bundle/drive_bundle_internal.h"

extern "C" int SsdBundleIsBundleSsd(const char *device)
{
    if (!device) {
        ZARN_LOG("Invalid input parameters");
        return -1;
    }
    char value[32] = {};
    const int cached =
        DiskAttrStrFromCacheGet(zarn::disk::DevicePath(device).c_str(), DISK_CACHE_ATTR_IS_BUNDLE_SSD, value, sizeof value);
    if (cached < 0) {
        ZARN_LOG("Failed to get is bundle ssd from cache");
        return -1;
    }
    if (cached == 0 && value[0]) {
        int n = 0;
        // Only the number 1 means yes; "0", "2" and text without a number give 0.
        return std::sscanf(value, "%d", &n) == 1 && n == 1 ? 1 : 0;
    }
    return SsdBundleIsBundleSsdProbe(device);
}
