// Who may hold the boot-device lock's unit, and setting a unit nobody holds
// free (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "hw_internal.h"
#include "zarn/trusted_file.h"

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

// A file of /proc/<pid> through the process's directory: the one process's
// own, or none once it has ended (a process that took its pid since is not
// read instead).
zarn::UniqueFile ProcFile(int dir, const char *name)
{
    zarn::UniqueFd fd(openat(dir, name, O_RDONLY | O_CLOEXEC));
    zarn::UniqueFile in(fd ? fdopen(fd.get(), "re") : nullptr);
    if (in) (void)fd.release();
    return in;
}

// Whether the process of the stat line started no later than the second
// changed: its start in clock ticks since boot (field 22) after the wall
// clock's time at boot. Each rounding makes the start earlier, never later,
// so that a holder is never taken for a process started since: the ticks
// are whole, and the wall clock is read before the boot clock. true when
// the line cannot be told.
bool StartedBy(const char *stat, time_t changed)
{
    // The name in parentheses may hold blanks and parentheses.
    const char *field = std::strrchr(stat, ')');
    for (int n = 2; field && n < 22; ++n) field = std::strchr(field + 1, ' ');
    char *end = nullptr;
    errno = 0;
    const unsigned long long ticks = field ? std::strtoull(field + 1, &end, 10) : 0;
    const long hz = sysconf(_SC_CLK_TCK);
    timespec real{}, boot{};
    if (!field || end == field + 1 || errno != 0 || hz <= 0 || clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return true;
    constexpr long long kNano = 1000000000;
    const long long booted =
        (static_cast<long long>(real.tv_sec) - boot.tv_sec) * kNano + (real.tv_nsec - boot.tv_nsec);
    const long long started = booted + static_cast<long long>(ticks / static_cast<unsigned long long>(hz)) * kNano +
                              static_cast<long long>(ticks % static_cast<unsigned long long>(hz)) * kNano / hz;
    // Whole seconds as the set's times are: rounded down.
    const long long second = started >= 0 ? started / kNano : -((-started + kNano - 1) / kNano);
    return second <= static_cast<long long>(changed);
}

std::string NotePath(int dir) { return zarn::DescriptorPath(dir) + "/" ZARN_BOOT_SEM_NOTE; }

} // namespace

namespace zarn::boot {

bool LiveRootProcess(pid_t pid, time_t changed)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    const zarn::UniqueFd dir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    // Read whole: the name may hold a newline.
    char line[4096];
    zarn::UniqueFile stat = ProcFile(dir.get(), "stat");
    const size_t got = stat ? std::fread(line, 1, sizeof line - 1, stat.get()) : 0;
    if (got == 0) return false;
    line[got] = '\0';
    const bool started_by = StartedBy(line, changed);
    zarn::UniqueFile in = ProcFile(dir.get(), "status");
    if (!in) return false;
    bool zombie = false, root = false;
    while (std::fgets(line, sizeof line, in.get())) {
        char state = 0;
        long ruid = -1, euid = -1, suid = -1, fsuid = -1;
        if (std::sscanf(line, "State: %c", &state) == 1) zombie = state == 'Z' || state == 'X';
        if (std::sscanf(line, "Uid: %ld %ld %ld %ld", &ruid, &euid, &suid, &fsuid) == 4)
            root = ruid == 0 && euid == 0 && suid == 0 && fsuid == 0;
    }
    return !zombie && root && started_by;
}

void NarrowingNote(int sem, const semid_ds &seen, pid_t last, zarn::SrcLoc at)
{
    const zarn::UniqueFd dir = RunDirTake();
    const std::string note = std::to_string(sem) + " " + std::to_string(last) + " " +
                             std::to_string(static_cast<long long>(seen.sem_otime)) + " " +
                             std::to_string(static_cast<long long>(seen.sem_ctime)) + "\n";
    if (dir && zarn::StatusFileReplace(NotePath(dir.get()).c_str(), note, 0600) == 0) return;
    ZARN_LOG_FN_FROM(at, at.file, "failed to note boot device semaphore %d before narrowing it in %s/%s (errno:%d)",
                     sem, ZARN_BOOT_RUN_DIR, ZARN_BOOT_SEM_NOTE, errno);
}

time_t LastChange(int sem, pid_t last)
{
    semid_ds ds{};
    if (semctl(sem, 0, IPC_STAT, &ds) != 0) return std::numeric_limits<time_t>::max();
    time_t changed = ds.sem_otime > ds.sem_ctime ? ds.sem_otime : ds.sem_ctime;
    const zarn::UniqueFd dir = RunDirTake();
    std::string note;
    int id = -1, pid = -1;
    long long op = -1, set = -1;
    if (!dir || !zarn::TrustedFileText(NotePath(dir.get()).c_str(), 0, 128, note) ||
        std::sscanf(note.c_str(), "%d %d %lld %lld", &id, &pid, &op, &set) != 4)
        return changed;
    // Nothing but the narrowing changed it since: its change is the one before.
    if (id == sem && pid == last && op == static_cast<long long>(ds.sem_otime))
        changed = static_cast<time_t>(op > set ? op : set);
    return changed;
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
    if (last <= 0 || semctl(sem, 0, GETVAL) != 0 || LiveRootProcess(last, LastChange(sem, last))) return 0;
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
