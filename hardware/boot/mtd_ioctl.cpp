#include <sys/ioctl.h>

#include "hw_internal.h"
#include "mtd_ioctl_state.h"

extern "C" int ZARNMTDIoctl(int fd, unsigned long request, void *arg)
{
    if (ZARNMTDIoctlFn fn = zarn::boot::gMtdIoctl.load()) return fn(fd, request, arg);
    return ioctl(fd, request, arg);
}
