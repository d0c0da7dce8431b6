/*
 * Recognises device-mapper devices by their major number: the one in the device's sysfs "dev" file
 * is compared with the one the system lists for device-mapper. That second number is looked up
 * when first needed and kept in gDmMajor for later calls. Failures answer 0.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "disk/disk_name_internal.h"

namespace {
// The device-mapper major of /proc/devices, read once per process.
int gDmMajor = -1;

// Leaves gDmMajor at -1 when the file cannot be opened or has no such line, so the next query
// tries again.
void ReadDmMajor()
{
    zarn::UniqueFile f(std::fopen(ZARN_PROC_DEVICES, "r"));
    if (!f) {
        ZARN_LOG("fopen %s failed", ZARN_PROC_DEVICES);
        return;
    }
    char line[64];
    while (std::fgets(line, sizeof line, f.get())) {
        int major = 0;
        char name[64] = {};
        // Headings and blank lines do not begin with a number, so they yield fewer than two fields
        // and are skipped.
        if (std::sscanf(line, "%d %63s\n", &major, name) == 2 && !std::strcmp(name, "device-mapper")) {
            gDmMajor = major;
            return;
        }
    }
}
} // namespace

extern "C" int DiskIsDeviceMapper(const char *szDevice)
{
    ZARN_DISK_ARG_CHECK((((void *)0) != szDevice), 0);
    char name[32];
    if (DevNameGet(szDevice, name, sizeof name) != 0) {
        ZARN_LOG("Failed to get device name of %s", szDevice);
        return 0;
    }
    char path[128];
    std::snprintf(path, sizeof path, ZARN_SYSFS_BLOCK "/%s/dev", name);
    struct stat st{};
    if (stat(path, &st) != 0) return 0;
    zarn::UniqueFile f(std::fopen(path, "r"));
    if (!f) {
        ZARN_LOG("fopen %s failed", path);
        return 0;
    }
    char line[32];
    if (!std::fgets(line, sizeof line, f.get())) {
        ZARN_LOG("Failed to read from %s", path);
        return 0;
    }
    int major = 0, minor = 0;
    // "253:0" gives major 253 and minor 0; the minor only confirms the format.
    if (std::sscanf(line, "%d:%d", &major, &minor) != 2) {
        ZARN_LOG("content is not major:minor : %s", line);
        return 0;
    }
    if (gDmMajor == -1) ReadDmMajor();
    return gDmMajor != -1 && major == gDmMajor ? 1 : 0;
}
