// The locked partition mount of the boot-device functions (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "hw_internal.h"
#include "zarn/fresh_file.h"

namespace zarn::boot {

int InstallFlagWrite(const char *value)
{
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) return 0;
    return ZARNLIBCProcWrite(fd.get(), value, 1) < 1 ? -1 : 1;
}

void InstallRecordPut(zarn::SrcLoc at)
{
    if (!zarn::FreshFileOpen(ZARN_BOOT_INSTALL_RECORD, 0600, 0, at))
        ZARN_LOG_FN_FROM(at, at.file, "failed to note the raised count in %s (errno:%d)", ZARN_BOOT_INSTALL_RECORD,
                         errno);
}

void InstallRecordDrop() { (void)unlink(ZARN_BOOT_INSTALL_RECORD); }

void InstallCountSettle(zarn::SrcLoc at)
{
    if (!zarn::TrustedMarker(ZARN_BOOT_INSTALL_RECORD)) return;
    // The note goes first: a kill before the lowering leaves the count one
    // too high, never lowered twice.
    InstallRecordDrop();
    ZARN_LOG_FN_FROM(at, at.file, "install count on %s left raised by a holder that ended; lowering it",
                     ZARN_BOOT_INSTALL_FLAG);
    if (InstallFlagWrite("0") != 1) ZARN_LOG_FN_FROM(at, at.file, "failed to dec refcnt on %s", ZARN_BOOT_INSTALL_FLAG);
}

int Unmount(const char *dir, zarn::SrcLoc at)
{
    if (umount2(dir, UMOUNT_NOFOLLOW) == 0) return 0;
    if (errno != EBUSY) {
        ZARN_LOG_FN_FROM(at, at.file, "failed to umount %s (errno:%d)", dir, errno);
        return -1;
    }
    // Anyone may walk into a mount in /tmp; the boot files must reach the
    // device before the mount point is let go.
    ZARN_LOG_FN_FROM(at, at.file, "mount point %s is busy (errno:%d); detaching it", dir, EBUSY);
    {
        zarn::UniqueFd root(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root || syncfs(root.get()) != 0)
            ZARN_LOG_FN_FROM(at, at.file, "failed to sync %s (errno:%d)", dir, errno);
    }
    if (umount2(dir, MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return 0;
    ZARN_LOG_FN_FROM(at, at.file, "failed to detach %s (errno:%d)", dir, errno);
    return -1;
}

int MountSet(const char *device, const char *dir, int mode, zarn::SrcLoc at)
{
    char dev[4096];
    std::snprintf(dev, sizeof dev, "%s", device);
    if (mode != 1) {
        // Still 0: a failure is logged, and the next holder clears what is
        // left at the boot mount point.
        Unmount(dir, at);
        BootUnlock();
        return 0;
    }
    // Without the lock nothing is mounted, and nothing is released that was not taken.
    if (!BootLock()) return -1;
    // The boot mount point is the library's own: what an ended holder left
    // there goes. Anything else mounted there is refused below.
    if (std::strcmp(dir, ZARN_BOOT_MOUNT_POINT) == 0) LeftMountClear(dir, at);
    if (BootDeviceMount(dev, dir) != 0) {
        BootUnlock();
        return -1;
    }
    return 0;
}

} // namespace zarn::boot
