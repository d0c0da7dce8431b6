#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

namespace {

// -1 when the state cannot be read.
int SlaveRunning(const char *disk)
{
    char path[512];
    std::snprintf(path, sizeof path, "/sys/block/%s/device/state", disk);
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) return -1;
    char line[1024];
    if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) return -1;
    return std::strncmp(line, "running", 7) == 0 ? 1 : 0;
}

} // namespace

extern "C" int DiskIsRunning(const char *device)
{
    if (!device) return 0;
    zarn::UniqueSzList disks;
    const int rc = DmSlaveDiskListGet(device, zarn::OutParam(disks));
    if (rc != 0 || !disks) {
        ZARN_LOG("Failed to get physical disk list from %s\n", device);
        return 0;
    }
    // A slave whose state cannot be read is passed over: another may run.
    for (int i = 0; i < disks->count; ++i) {
        const char *disk = ZARNLIBCSzListGet(disks.get(), i);
        if (disk && !std::strchr(disk, '/') && SlaveRunning(disk) == 1) return 1;
    }
    return 0;
}
