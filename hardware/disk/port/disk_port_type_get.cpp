/*
 * Settles blocked devices and special names first, and otherwise strips the partition number and
 * the directory and asks DiskPortCfgTypeGet. The blocked check leads, so a blocked disk is
 * reported as such whatever its name.
 */
#include <cstring>

#include "disk/port/port_internal.h"

extern "C" int DiskPortTypeGet(const char *device)
{
    if (!device) {
        ZARN_LOG("device path should not be NULL");
        return DISK_PORT_UNKNOWN;
    }
    if (DiskCheckValid(device) == 0) {
        ZARN_LOG_AT(LOG_INFO, "The device %s is blocked", device);
        return DISK_PORT_BLOCKED;
    }
    using zarn::disk::Contains;
    if (Contains(device, "mmcblk")) return DISK_PORT_MMC;
    if (Contains(device, "nvc")) {
        // The lookup only has to find some card; which model it is does not matter here.
        if (M2AdapterCardModelGet(device) == M2_CARD_NONE) {
            ZARN_LOG("Unkonwn port location of M.2 SATA device: %s", device);
            return DISK_PORT_UNKNOWN;
        }
        return DISK_PORT_CACHE;
    }
    if (Contains(device, "sysd")) return DISK_PORT_SYSD;
    char whole[32];
    if (DiskPartitionNumRemove(device, whole, sizeof whole) != 0) return DISK_PORT_UNKNOWN;
    const char *name = zarn::disk::SkipDev(whole);
    if (!std::strncmp(name, "zarnboot", 8)) return DISK_PORT_BOOT;
    return DiskPortCfgTypeGet(name);
}
