// Test-only stand-in of the disk layer's second half.
#include <cstdio>
#include <cstring>
#include <string>

#include "zarn/disk.h"

extern "C" int DiskIsSsd(const char *devPath)
{
    if (!devPath || std::strncmp(devPath, "/dev/", 5) != 0) return -1;
    const std::string path = std::string("/sys/block/") + (devPath + 5) + "/queue/rotational";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    const int c = std::fgetc(f);
    std::fclose(f);
    // The kernel shows 0 in queue/rotational for a disk without spinning platters, so only that
    // first character gives 1; an empty file gives -1.
    return c == EOF ? -1 : c == '0';
}
