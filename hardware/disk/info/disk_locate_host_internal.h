// The host that holds a disk: the expansion unit's name, or the box's own.
#ifndef ZARN_HW_DISK_LOCATE_HOST_INTERNAL_H
#define ZARN_HW_DISK_LOCATE_HOST_INTERNAL_H

#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

namespace zarn::disk {

using UnitNameLookup = int (*)(const char *disk, char *buf, int buflen);

inline int LocateHost(const char *disk, char *buf, int buflen, int internalToo, UnitNameLookup lookup)
{
    DiskPath path{};
    if (!disk || !buf || buflen <= 0 || DiskPathParse(disk, &path) != 0) {
        ZARN_LOG("Failed to parse disk path");
        return -1;
    }
    if (path.type == DISK_CONTAINER_EUNIT) {
        // The units list their disks by device path.
        char device[256];
        std::snprintf(device, sizeof device, "%s%s", std::strncmp(disk, "/dev", 4) == 0 ? "" : "/dev/", disk);
        if (lookup(device, buf, buflen) < 0) {
            std::snprintf(buf, static_cast<size_t>(buflen), "%s-%d", "Enclosure", path.unit);
            ZARN_LOG("Failed to get ebox name of disk: %s", disk);
        }
        return 0;
    }
    if (!internalToo) return 0;
    if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, "upnpmodelname", buf, buflen, 0) <= 0) {
        ZARN_LOG("Failed to get value of %s in %s", "upnpmodelname", ZARN_CONF_DEFAULTS);
        return -1;
    }
    return 0;
}

} // namespace zarn::disk

#endif
