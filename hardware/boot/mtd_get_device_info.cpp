#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "hw_internal.h"

static_assert(sizeof(mtd_info_user) == ZARN_MTD_INFO_SIZE);

extern "C" int ZARNMTDGetDeviceInfo(const char *device, void *info, int size)
{
    if (!device || !info || size < ZARN_MTD_INFO_SIZE) {
        syslog(LOG_ERR, "%s(%d): parameter error", "ZARNMTDGetDeviceInfo", __LINE__);
        return -1;
    }
    std::memset(info, 0, static_cast<size_t>(size));
    zarn::UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", "ZARNMTDGetDeviceInfo", __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), MEMGETINFO, info) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", "ZARNMTDGetDeviceInfo", __LINE__, errno);
        return -1;
    }
    return 0;
}
