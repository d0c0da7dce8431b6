/*
 * Gives the disks behind a device as a list. With multipath support the device-mapper lookup
 * supplies them; otherwise the list holds just the device's own name. The caller owns the list on
 * success, and the output is left untouched on failure.
 */
#include "disk/disk_name_internal.h"

extern "C" int DiskListFromDevice(const char *szDevice, SzList **ppslDiskList)
{
    ZARN_DISK_ARG_CHECK((((void *)0) != szDevice), -1);
    ZARN_DISK_ARG_CHECK((NULL != ppslDiskList), -1);
    if (ZARNLIBCConfSupportMultipath()) return DmSlaveDiskListGet(szDevice, ppslDiskList);
    char name[4096];
    if (DevNameGet(szDevice, name, sizeof name) != 0) {
        ZARN_LOG("Can't get the device name %s", szDevice);
        return -1;
    }
    SzList *list = ZARNLIBCSzListAlloc(1024);
    if (!list || ZARNLIBCSzListPush(&list, name) < 0) {
        ZARNLIBCSzListFree(list);
        ZARN_LOG("Failed to alloc disk list");
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    *ppslDiskList = list;
    return 0;
}
