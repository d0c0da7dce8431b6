/*
 * Sends a device request to the function set for that kind of device, or to the kernel when none
 * is set.
 */
#include <sys/ioctl.h>

#include <atomic>

#include "hw_seams.h"

namespace zarn::hw {
namespace {

// Slot 1 serves Mtd, slot 0 the disks.
std::atomic<IoctlFn> g_ioctl[2]{nullptr, nullptr};

std::atomic<IoctlFn> &Slot(IoctlDevice device) { return g_ioctl[device == IoctlDevice::Mtd ? 1 : 0]; }

} // namespace

int Ioctl(IoctlDevice device, int fd, unsigned long request, void *arg)
{
    // The slot is read once, so a change from another thread cannot put a null between the test
    // and the call.
    if (IoctlFn fn = Slot(device).load()) return fn(fd, request, arg);
    return ::ioctl(fd, request, arg);
}

IoctlFn IoctlSet(IoctlDevice device, IoctlFn fn) { return Slot(device).exchange(fn); }

} // namespace zarn::hw
