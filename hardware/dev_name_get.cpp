/*
 * Reduces a device path to its disk name, letting DevPartitionParse split off the partition
 * number.
 */
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (!szPath || !szDevName || cbDevName <= 0) {
        ZARN_LOG("Incorrect parameter");
        return -1;
    }
    // The buffer must have room for the whole path, though the name is shorter: "/dev/sda1" needs
    // 10 bytes.
    if (static_cast<size_t>(cbDevName) <= std::strlen(szPath)) {
        ZARN_LOG("cbDevName should be longer than string length of szPath");
        return -1;
    }
    if (DevPartitionParse(zarn::disk::SkipDev(szPath), szDevName, cbDevName) == -1) {
        ZARN_LOG("Failed to remove the partion number of %s", szPath);
        return -1;
    }
    return 0;
}
