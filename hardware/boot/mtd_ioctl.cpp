/*
 * Sends MTD requests through the shared ioctl seam, marked as Mtd.
 */
#include "hw_internal.h"
#include "hw_seams.h"

extern "C" int ZARNMTDIoctl(int fd, unsigned long request, void *arg)
{
    return zarn::hw::Ioctl(zarn::hw::IoctlDevice::Mtd, fd, request, arg);
}
