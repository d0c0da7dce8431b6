/*
 * Extracts the DISK_ACTION_SCT_OFF bit from the disk's configured action mask; a failed lookup
 * answers 0, as if the bit were clear.
 */
#include "disk/disk_internal.h"

extern "C" int DiskSctOffActionGet(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    unsigned int mask = 0;
    DISK_ACTION_LIST *list = nullptr;
    if (DiskActionGet(device, &mask, &list) != 0) {
        ZARN_LOG("Failed to get disk configure action.");
        return 0;
    }
    DiskActionListFree(&list);
    return (mask >> DISK_ACTION_SCT_OFF) & 1u;
}
