// Test-only stand-in of the disk layer's second half: the vendor file
// names the maker.
#include <cstdio>
#include <cstring>
#include <string>

#include "zarn/disk.h"

extern "C" int DiskIsOwnBrand(const char *disk)
{
    if (!disk) return -1;
    const char *slash = std::strrchr(disk, '/');
    const std::string path = std::string("/sys/block/") + (slash ? slash + 1 : disk) + "/device/vendor";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[64] = {};
    const bool own = std::fgets(line, sizeof line, f) && std::strstr(line, ZARN_OWN_BRAND_VENDOR);
    std::fclose(f);
    return own ? 1 : 0;
}
