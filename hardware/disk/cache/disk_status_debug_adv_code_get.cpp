/*
 * Copies a disk's "adv_code" override to the caller, cut to fit. When the lookup returns anything
 * but 1, that result is passed on and buf is untouched.
 */
#include <cstdio>

#include "disk/disk_internal.h"

extern "C" int DiskStatusDebugAdvCodeGet(const char *device, char *buf, int buflen)
{
    if (!device || !buf || buflen <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char text[DISK_STATUS_DEBUG_VALUE_SIZE] = {};
    const int found = DiskStatusDebugValueGet(device, "adv_code", text);
    if (found != 1) return found;
    std::snprintf(buf, static_cast<size_t>(buflen), "%s", text);
    return 1;
}
