/*
 * Fills the caller's buffer with an MTD device's info record, asked for through ZARNMTDIoctl on a
 * read-only descriptor.
 */
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "hw_internal.h"

// Callers pass untyped bytes and a size, so the public constant must equal the size of the
// kernel's struct.
static_assert(sizeof(mtd_info_user) == ZARN_MTD_INFO_SIZE);

extern "C" int ZARNMTDGetDeviceInfo(const char *device, void *info, int size)
{
    if (!device || !info || size < ZARN_MTD_INFO_SIZE) {
        ZARN_LOG_FN("ZARNMTDGetDeviceInfo", "parameter error");
        return -1;
    }
    // Clears the whole buffer, bytes past the record included; a failed open therefore leaves
    // zeros.
    std::memset(info, 0, static_cast<size_t>(size));
    zarn::UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN("ZARNMTDGetDeviceInfo", "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (ZARNMTDIoctl(fd.get(), MEMGETINFO, info) != 0) {
        ZARN_LOG_FN("ZARNMTDGetDeviceInfo", "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}
