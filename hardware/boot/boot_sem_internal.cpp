// Who may hold the boot-device lock's unit, and setting a unit nobody holds
// free (boot_internal.h).
#include "boot_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "hw_internal.h"
#include "hw_seams.h"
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

constexpr long long kNano = 1000000000;

// The start of the process of the stat line in the boot clock, ns: its
// start in clock ticks since boot (field 22), so rounded down. -1 when the
// line cannot be told.
long long Started(const char *stat)
{
    // The name in parentheses may hold blanks and parentheses.
    const char *field = std::strrchr(stat, ')');
    for (int n = 2; field && n < 22; ++n) field = std::strchr(field + 1, ' ');
    char *end = nullptr;
    errno = 0;
    const unsigned long long ticks = field ? std::strtoull(field + 1, &end, 10) : 0;
    const long hz = sysconf(_SC_CLK_TCK);
    if (!field || end == field + 1 || errno != 0 || hz <= 0) return -1;
    const auto per = static_cast<unsigned long long>(hz);
    return static_cast<long long>(ticks / per) * kNano + static_cast<long long>(ticks % per) * kNano / hz;
}

std::string NotePath(int dir) { return zarn::DescriptorPath(dir) + "/" ZARN_BOOT_SEM_NOTE; }

// Root's note of the set as it was narrowed; false when there is none. A
// note of an earlier library tells no moment in the boot clock.
bool NoteRead(zarn::boot::NarrowedNote &note)
{
    const zarn::UniqueFd dir = zarn::boot::RunDirTake();
    std::string text;
    if (!dir || !zarn::TrustedFileText(NotePath(dir.get()).c_str(), 0, 128, text)) return false;
    int id = -1, last = -1;
    long long op = -1, set = -1, by = -1;
    const int got = std::sscanf(text.c_str(), "%d %d %lld %lld %lld", &id, &last, &op, &set, &by);
    if (got < 4) return false;
    note = {id, static_cast<pid_t>(last), op, set, got == 5 ? by : -1};
    return true;
}

// Whether the set's last process may hold its unit, as far as it can be
// told: a set whose state cannot be read is judged as root's.
bool HolderMayLive(int sem, pid_t last)
{
    semid_ds now{};
    zarn::boot::NarrowedNote note;
    const bool noted = semctl(sem, 0, IPC_STAT, &now) == 0 && NoteRead(note);
    return zarn::boot::MayHold(sem, now, last, zarn::boot::LastProcessRead(last), noted ? &note : nullptr);
}

} // namespace

namespace zarn::boot {

LastProcess LastProcessRead(pid_t pid)
{
    LastProcess process;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    const zarn::UniqueFd dir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return process;
    // Read whole: the name may hold a newline.
    char line[4096];
    zarn::UniqueFile stat = ProcFile(dir.get(), "stat");
    const size_t got = stat ? std::fread(line, 1, sizeof line - 1, stat.get()) : 0;
    if (got == 0) return process;
    line[got] = '\0';
    const long long started = Started(line);
    zarn::UniqueFile in = ProcFile(dir.get(), "status");
    if (!in) return process;
    bool zombie = false, root = false;
    while (std::fgets(line, sizeof line, in.get())) {
        char state = 0;
        long ruid = -1, euid = -1, suid = -1, fsuid = -1;
        if (std::sscanf(line, "State: %c", &state) == 1) zombie = state == 'Z' || state == 'X';
        if (std::sscanf(line, "Uid: %ld %ld %ld %ld", &ruid, &euid, &suid, &fsuid) == 4)
            root = ruid == 0 && euid == 0 && suid == 0 && fsuid == 0;
    }
    process.live_root = !zombie && root;
    process.started = started;
    return process;
}

long long ChangedBy(time_t changed, const timespec &real, const timespec &boot)
{
    const long long now = static_cast<long long>(boot.tv_sec) * kNano + boot.tv_nsec;
    // How far the wall clock is ahead of the boot clock; the wall clock read
    // first makes it less, never more, so the moment later, never earlier.
    const long long ahead =
        (static_cast<long long>(real.tv_sec) - boot.tv_sec) * kNano + (real.tv_nsec - boot.tv_nsec);
    const long long by = (static_cast<long long>(changed) + 1) * kNano - ahead;
    return by > now ? now : by < 0 ? 0 : by;
}

void NarrowingNote(int sem, const semid_ds &seen, pid_t last, zarn::SrcLoc at)
{
    const time_t changed = seen.sem_otime > seen.sem_ctime ? seen.sem_otime : seen.sem_ctime;
    timespec real{}, boot{};
    const long long by = zarn::hw::WallClock(&real) == 0 && clock_gettime(CLOCK_BOOTTIME, &boot) == 0
                             ? ChangedBy(changed, real, boot)
                             : -1;
    // Its first four fields are the note of earlier libraries.
    const zarn::UniqueFd dir = RunDirTake();
    const std::string note = std::to_string(sem) + " " + std::to_string(last) + " " +
                             std::to_string(static_cast<long long>(seen.sem_otime)) + " " +
                             std::to_string(static_cast<long long>(seen.sem_ctime)) + " " + std::to_string(by) +
                             "\n";
    if (dir && zarn::StatusFileReplace(NotePath(dir.get()).c_str(), note, 0600) == 0) return;
    ZARN_LOG_FN_FROM(at, at.file, "failed to note boot device semaphore %d before narrowing it in %s/%s (errno:%d)",
                     sem, ZARN_BOOT_RUN_DIR, ZARN_BOOT_SEM_NOTE, errno);
}

bool MayHold(int sem, const semid_ds &now, pid_t last, const LastProcess &process, const NarrowedNote *note)
{
    if (!process.live_root) return false;
    // Root's alone since it was made or narrowed: root operated it last.
    if (!note || note->id != sem || note->last != last || note->otime != static_cast<long long>(now.sem_otime))
        return true;
    // Last operated while users could: one started after that got the pid since.
    return note->changed_by < 0 || process.started < 0 || process.started <= note->changed_by;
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
    if (last <= 0 || semctl(sem, 0, GETVAL) != 0 || HolderMayLive(sem, last)) return 0;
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
