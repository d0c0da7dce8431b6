/*
 * Turns a disk's "smart_info" override into a DiskSmartInfo list that the caller must free.
 */
#include "disk/disk_files_internal.h"

extern "C" int DiskStatusDebugSmartInfoGet(const char *device, DiskSmartInfo **list)
{
    if (!device || !list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char text[DISK_STATUS_DEBUG_VALUE_SIZE] = {};
    const int found = DiskStatusDebugValueGet(device, "smart_info", text);
    if (found != 1) return found;
    // Parsed into a local first, so a failure leaves the caller's pointer unchanged.
    DiskSmartInfo *parsed = nullptr;
    if (DiskSmartInfoParse(text, &parsed) != 0) return -1;
    *list = parsed;
    return 1;
}
