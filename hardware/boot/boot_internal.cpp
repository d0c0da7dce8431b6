// The locked partition mount of the boot-device functions (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw_internal.h"
#include "zarn/fresh_file.h"
#include "zarn/trusted_file.h"

namespace zarn::boot {

int InstallFlagWrite(const char *value)
{
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) return 0;
    return ZARNLIBCProcWrite(fd.get(), value, 1) < 1 ? -1 : 1;
}

namespace {

constexpr const char *kRecordPath = ZARN_BOOT_RUN_DIR "/" ZARN_BOOT_INSTALL_RECORD;

// This process's hold of the unit: the note's directory as the take found
// it, so that the note is made, read and removed there whatever the name
// points to later; why it could not be taken; whether it held an ended
// holder's note.
struct RecordHold {
    zarn::UniqueFd dir;
    int take_errno = 0;
    bool found = false;
};
RecordHold g_hold;

std::string RecordPath() { return zarn::DescriptorPath(g_hold.dir.get()) + "/" ZARN_BOOT_INSTALL_RECORD; }

} // namespace

// A root file that a user linked at the directory's name (anyone may link a
// file it can read and write) is no file of ours: the take removes that name,
// never the file.
zarn::UniqueFd RunDirTake() { return zarn::TrustedDirMake(ZARN_BOOT_RUN_DIR, 0700); }

void InstallCountSettle(zarn::SrcLoc at)
{
    g_hold = RecordHold{};
    g_hold.dir = RunDirTake();
    if (!g_hold.dir) {
        g_hold.take_errno = errno;
        ZARN_LOG_FN_FROM(at, at.file, "failed to take %s for the note of the raised count (errno:%d)",
                         ZARN_BOOT_RUN_DIR, g_hold.take_errno);
        return;
    }
    // A note is root's own regular file in the directory just taken as
    // root's own, where nobody else can have put a name.
    if (!zarn::TrustedFileOpen(RecordPath().c_str(), 0)) return;
    g_hold.found = true;
    // The note goes first: a kill before the lowering leaves the count one
    // too high, never lowered twice.
    (void)unlinkat(g_hold.dir.get(), ZARN_BOOT_INSTALL_RECORD, 0);
    ZARN_LOG_FN_FROM(at, at.file, "install count on %s left raised by a holder that ended; lowering it",
                     ZARN_BOOT_INSTALL_FLAG);
    if (InstallFlagWrite("0") != 1) ZARN_LOG_FN_FROM(at, at.file, "failed to dec refcnt on %s", ZARN_BOOT_INSTALL_FLAG);
}

bool InstallRecordFound() { return g_hold.found; }

void InstallRecordPut(zarn::SrcLoc at)
{
    if (!g_hold.dir) errno = g_hold.take_errno;
    else if (zarn::FreshFileOpen(RecordPath().c_str(), 0600, 0, at)) return;
    ZARN_LOG_FN_FROM(at, at.file, "failed to note the raised count in %s (errno:%d)", kRecordPath, errno);
}

void InstallRecordDrop()
{
    // Without a take of its own this process has no note to take away.
    if (g_hold.dir) (void)unlinkat(g_hold.dir.get(), ZARN_BOOT_INSTALL_RECORD, 0);
    g_hold = RecordHold{};
}

bool MountTableEach(const std::function<void(dev_t dev, const char *point)> &line)
{
    zarn::UniqueFile in(std::fopen("/proc/self/mountinfo", "re"));
    if (!in) return false;
    char *text = nullptr;
    size_t cap = 0;
    zarn::Cleanup free_text = [&] { std::free(text); };
    while (getline(&text, &cap, in.get()) > 0) {
        unsigned maj = 0, min = 0;
        char point[4096];
        if (std::sscanf(text, "%*d %*d %u:%u %*s %4095s", &maj, &min, point) != 3) continue;
        line(makedev(maj, min), point);
    }
    return true;
}

int BootPartitionOf(dev_t dev)
{
    for (int partition : {1, 2}) {
        struct stat st{};
        if (stat(PartitionDevice(partition), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) return partition;
    }
    return 0;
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
