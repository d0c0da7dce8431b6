// The locked partition mount of the boot-device functions (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>

#include "hw_internal.h"

namespace zarn::boot {

int InstallFlagWrite(const char *value)
{
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) return 0;
    return ZARNLIBCProcWrite(fd.get(), value, 1) < 1 ? -1 : 1;
}

int MountSet(const char *device, const char *dir, int mode, zarn::SrcLoc at)
{
    char dev[4096];
    std::snprintf(dev, sizeof dev, "%s", device);
    if (mode != 1) {
        // Still 0: the caller cannot mend it, but the partition stays mounted
        // and the next mount is refused, so it is told.
        if (umount(dir) != 0) ZARN_LOG_FN_FROM(at, at.file, "failed to umount %s (errno:%d)", dir, errno);
        BootUnlock();
        return 0;
    }
    // Without the lock nothing is mounted, and nothing is released that was not taken.
    if (!BootLock()) return -1;
    if (BootDeviceMount(dev, dir) != 0) {
        BootUnlock();
        return -1;
    }
    return 0;
}

} // namespace zarn::boot
