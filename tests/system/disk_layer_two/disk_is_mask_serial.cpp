// Test-only stand-in of the disk layer's second half: the cached
// "mask_serial" attribute alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "zarn/disk.h"

extern "C" int DiskIsMaskSerial(const char *devPath)
{
    if (!devPath || std::strncmp(devPath, "/dev/", 5) != 0) return 0;
    const std::string path = std::string(ZARN_DISK_ATTR_CACHE_DIR) + (devPath + 5) + "/mask_serial";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    int v = 0;
    const bool read = std::fscanf(f, "%d", &v) == 1;
    std::fclose(f);
    return read && v == 1;
}
