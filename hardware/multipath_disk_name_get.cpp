/*
 * Names the disk behind a device: with multipath support it is the first slave disk of the
 * multipath device, otherwise whatever DevNameGet reports.
 */
#include <cstdio>

#include "disk/disk_name_internal.h"

extern "C" int MultipathDiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
    ZARN_DISK_ARG_CHECK((((void *)0) != szDevice), -1);
    ZARN_DISK_ARG_CHECK((((void *)0) != szDiskName), -1);
    ZARN_DISK_ARG_CHECK((0 < cbDiskName), -1);
    if (ZARNLIBCConfSupportMultipath()) {
        SzList *raw = nullptr;
        if (DmSlaveDiskListGet(szDevice, &raw) != 0) {
            ZARN_LOG("Failed to disk list from multipath device %s", szDevice);
            return -1;
        }
        // The name points into the list, so it is copied out before the list goes out of scope.
        zarn::UniqueSzList list(raw);
        const char *first = ZARNLIBCSzListGet(list.get(), 0);
        // An empty list gives an empty name and still returns 0; a name too long for the buffer is
        // cut silently.
        std::snprintf(szDiskName, static_cast<size_t>(cbDiskName), "%s", first ? first : "");
        return 0;
    }
    if (DevNameGet(szDevice, szDiskName, cbDiskName) != 0) {
        ZARN_LOG("Can't get the device name %s", szDevice);
        return -1;
    }
    return 0;
}
