// The host that holds a disk (disk_locate_host_internal.h).
#include "disk_locate_host_internal.h"

namespace zarn::disk {

int LocateHost(const char *disk, char *buf, int buflen, int internalToo, UnitNameLookup lookup, zarn::SrcLoc at)
{
    DiskPath path{};
    if (!disk || !buf || buflen <= 0 || DiskPathParse(disk, &path) != 0) {
        ZARN_LOG_FROM(at, "Failed to parse disk path");
        return -1;
    }
    if (path.type == DISK_CONTAINER_EUNIT) {
        // The units list their disks by device path.
        char device[256];
        // A bare name gets the prefix: "sdb" becomes "/dev/sdb".
        std::snprintf(device, sizeof device, "%s%s", std::strncmp(disk, "/dev", 4) == 0 ? "" : "/dev/", disk);
        // A failed lookup is not a failed call: unit 2 is then named "Enclosure-2" and the result
        // is still 0.
        if (lookup(device, buf, buflen) < 0) {
            std::snprintf(buf, static_cast<size_t>(buflen), "%s-%d", "Enclosure", path.unit);
            ZARN_LOG_FROM(at, "Failed to get ebox name of disk: %s", disk);
        }
        return 0;
    }
    // Returns success with buf untouched, so a caller that passes 0 should set buf beforehand to
    // tell this case apart.
    if (!internalToo) return 0;
    if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, "upnpmodelname", buf, buflen, 0) <= 0) {
        ZARN_LOG_FROM(at, "Failed to get value of %s in %s", "upnpmodelname", ZARN_CONF_DEFAULTS);
        return -1;
    }
    return 0;
}

} // namespace zarn::disk
