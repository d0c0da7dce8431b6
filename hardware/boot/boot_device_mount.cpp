#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "boot_internal.h"
#include "hw_internal.h"
#include "zarn/no_throw.h"
#include "zarn/trusted_file.h"

namespace {

// Something is mounted at dir already: a second mount would stack on it and
// the caller would write to the wrong partition.
bool IsMountPoint(const char *dir)
{
    struct statx stx{};
    if (statx(AT_FDCWD, dir, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0) return false;
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat self{}, parent{};
    std::string up = std::string(dir) + "/..";
    if (stat(dir, &self) != 0 || stat(up.c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
}

// The mount point lies in a world-writable directory: it is our own
// directory, or one made anew and swapped into place in one step, so that a
// user planting at the name in a loop cannot undo it. What another user left
// there (a link, a FIFO, a file, a directory) is never followed; a file of
// our own is not taken for a directory.
bool MountPointReady(const char *dir)
{
    const std::string path(dir);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        struct stat st{};
        if (lstat(parent.c_str(), &st) != 0 && errno == ENOENT &&
            ZARNLIBCExec("/bin/mkdir", "-p", parent.c_str(), nullptr, nullptr) != 0)
            return false;
    }
    return static_cast<bool>(zarn::TrustedDirMake(dir, 0755));
}

int Body(const char *device, const char *dir)
{
    if (!device || !dir) return -1;
    // Most often a partition an earlier unmount could not take away.
    if (IsMountPoint(dir)) {
        ZARN_LOG_FN(ZARN_SRC, "mount point %s is in use, boot device %s not mounted", dir, device);
        return -1;
    }
    if (!MountPointReady(dir)) {
        ZARN_LOG_FN(ZARN_SRC, "failed to mkdir.");
        return -1;
    }
    if (mount(device, dir, "ext2", MS_SILENT, nullptr) == 0) return 0;
    if (errno != EBUSY && mount(device, dir, "vfat", MS_SILENT, nullptr) == 0) return 0;
    if (errno == EBUSY) {
        ZARN_LOG_FN(ZARN_SRC, "boot device %s or mount point %s is busy (errno:%d)", device, dir, errno);
        return -1;
    }
    ZARN_LOG_FN(ZARN_SRC, "failed to mount boot device %s %s (errno:%d)", device, dir, errno);
    return -1;
}

} // namespace

extern "C" int BootDeviceMount(const char *device, const char *dir)
{
    return ZARN_NO_THROW(-1, [&] { return Body(device, dir); });
}
