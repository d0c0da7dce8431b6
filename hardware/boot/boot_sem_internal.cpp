// Who may hold the boot-device lock's unit, and setting a unit nobody holds
// free (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "hw_internal.h"

namespace {

// What tells that a partition of the boot device may be in a holder's use:
// one mounted somewhere, or a mount table that cannot be read; "" when none
// is mounted.
std::string BootDeviceMounted()
{
    int mounted = 0;
    if (!zarn::boot::MountTableEach([&](dev_t dev, const char *) {
            if (mounted == 0) mounted = zarn::boot::BootPartitionOf(dev);
        }))
        return "the mount table cannot be read";
    return mounted == 0 ? "" : std::string(zarn::boot::PartitionDevice(mounted)) + " is mounted";
}

} // namespace

namespace zarn::boot {

bool LiveRootProcess(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    zarn::UniqueFile in(std::fopen(path, "re"));
    if (!in) return false;
    bool zombie = false, root = false;
    char line[256];
    while (std::fgets(line, sizeof line, in.get())) {
        char state = 0;
        long ruid = -1, euid = -1, suid = -1, fsuid = -1;
        if (std::sscanf(line, "State: %c", &state) == 1) zombie = state == 'Z' || state == 'X';
        if (std::sscanf(line, "Uid: %ld %ld %ld %ld", &ruid, &euid, &suid, &fsuid) == 4)
            root = ruid == 0 && euid == 0 && suid == 0 && fsuid == 0;
    }
    return !zombie && root;
}

int SetFreeUnchanged(int sem, int value, pid_t last, zarn::SrcLoc at)
{
    // Nobody but root may write into the directory: the lock is opened there
    // as it stands.
    const zarn::UniqueFd dir = RunDirTake();
    zarn::UniqueFd lock(dir ? openat(dir.get(), ZARN_BOOT_SEM_MEND_LOCK,
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                            : -1);
    if (!lock || flock(lock.get(), LOCK_EX) != 0) {
        ZARN_LOG_FN_FROM(at, at.file, "failed to lock %s/%s (errno:%d)", ZARN_BOOT_RUN_DIR, ZARN_BOOT_SEM_MEND_LOCK,
                         errno);
        return -1;
    }
    // Whoever set it free before has become its last process.
    if (semctl(sem, 0, GETVAL) != value || semctl(sem, 0, GETPID) != last) return 0;
    if (semctl(sem, 0, SETVAL, 1) == 0) return 1;
    ZARN_LOG_FN_FROM(at, at.file, "failed to set boot device semaphore %d free (errno:%d)", sem, errno);
    return -1;
}

int LeftUnitFree(int sem, zarn::SrcLoc at)
{
    const int last = semctl(sem, 0, GETPID);
    // Never taken nor set (last 0): its creator's, judged when its id is got.
    if (last <= 0 || semctl(sem, 0, GETVAL) != 0 || LiveRootProcess(last)) return 0;
    if (const std::string mounted = BootDeviceMounted(); !mounted.empty()) {
        ZARN_LOG_FN_FROM(at, at.file,
                         "boot device semaphore %d is taken, last by process %d, not a live root process, but %s; "
                         "waiting for its holder",
                         sem, last, mounted.c_str());
        return 0;
    }
    const int freed = SetFreeUnchanged(sem, 0, last, at);
    if (freed == 1)
        ZARN_LOG_FN_FROM(at, at.file,
                         "boot device semaphore %d was left at 0 by process %d, not a live root process; set free", sem,
                         last);
    return freed;
}

} // namespace zarn::boot
