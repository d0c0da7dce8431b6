/*
 * Returns the SCT support number stored in the disk's attribute cache directory, without asking
 * the disk. Failures return 0 too and set the error record.
 */
#include <cstdio>

#include "disk/disk_files_internal.h"

extern "C" int DiskSctCmdSupportGet(const char *device)
{
    if (!device) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    char name[256];
    zarn::disk::NameFromDevicePath(device, name, sizeof name);
    char path[1024];
    // snprintf returns the length it wanted, so 1024 or more means the path was cut short, and a
    // cut path could name a different file.
    if (!zarn::disk::IsPlainName(name) ||
        std::snprintf(path, sizeof path, "%s/%s/sct_cmd_support", ZARN_DISK_ATTR_CACHE_DIR, name) >= static_cast<int>(sizeof path)) {
        ZARN_ERR(ZARN_E_OPEN);
        return 0;
    }
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return 0;
    }
    int value = 0;
    if (std::fscanf(f.get(), "%d", &value) != 1) {
        ZARN_ERR(ZARN_E_READ);
        return 0;
    }
    return value;
}
