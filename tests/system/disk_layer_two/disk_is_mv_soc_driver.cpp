// Test-only stand-in of the disk layer's second half.
#include "host_driver.h"
#include "zarn/disk.h"

extern "C" int DiskIsMvSocDriver(const char *disk) { return HostDriverIs(disk, "mvSata\n"); }
