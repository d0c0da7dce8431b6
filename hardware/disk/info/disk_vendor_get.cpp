/*
 * Gets a disk's vendor from the cache first and from sysfs only when the cache has no answer; -1
 * means both failed.
 */
#include "disk/disk_internal.h"

extern "C" int DiskVendorGet(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf) {
        ZARN_LOG("Invalid input parameters");
        return -1;
    }
    // The storage service's cache answers without waking the disk.
    if (DiskCacheStringGet(disk, "vendor", buf, buflen) == 0) return 0;
    if (DiskVendorSysfsGet(disk, buf, buflen) != 0) {
        ZARN_LOG_AT(LOG_DEBUG, "Fail to get disk vendor, err=[0x%d]", ZARNLIBCErrorCodeGet());
        return -1;
    }
    return 0;
}
