/*
 * Passes a disk request to the installed hook, or to the system's ioctl when none is set.
 */
#include <sys/ioctl.h>

#include "disk/disk_internal.h"

extern "C" int ZARNDiskIoctl(int fd, unsigned long request, void *arg)
{
    if (ZARNDiskIoctlFn fn = zarn::disk::gDiskIoctl.load()) return fn(fd, request, arg);
    return ioctl(fd, request, arg);
}
