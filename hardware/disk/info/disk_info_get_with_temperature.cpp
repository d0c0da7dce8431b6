/*
 * Adds the temperature to what DiskInfoGet returns.
 */
#include "disk/disk_internal.h"

extern "C" int DiskInfoGetWithTemperature(const char *disk, DiskInfo **out)
{
    if (!disk || !out) {
        ZARN_LOG("bad paramters");
        return -1;
    }
    const int rc = DiskInfoGet(disk, out);
    if (rc != 1) {
        ZARN_LOG("fail to get disk information");
        return rc;
    }
    // On a virtual platform the field keeps the 0 from DiskInfoGet.
    if (!ZARNLIBCConfIsVirtualPlatform()) (*out)->temperature = DiskTemperatureGet((*out)->szDevPath);
    return rc;
}
