// Test-only stand-in of the disk layer's second half.
#include "zarn/conf.h"
#include "zarn/disk.h"

extern "C" int DiskScsiProtocolGet(const char *devPath)
{
    return devPath && ZARNLIBCConfIsVirtualPlatform() ? 2 : 0;
}
