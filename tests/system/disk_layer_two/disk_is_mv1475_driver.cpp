// Test-only stand-in of the disk layer's second half.
#include "host_driver.h"
#include "zarn/disk.h"

extern "C" int DiskIsMv1475Driver(const char *disk) { return HostDriverIs(disk, "mv14xx\n"); }
