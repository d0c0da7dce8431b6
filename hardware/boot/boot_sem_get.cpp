// The boot-device lock's set is root's alone. Earlier libraries made it open
// to every user, and a user could take its unit, set its value or make the
// set first: such a set is mended here before its id is handed out.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "boot_internal.h"
#include "hw_internal.h"

namespace {

// A user who makes the set again whenever it is gone wins most rounds of
// removing it and making root's own: however often, only a set that keeps
// coming back for this long ends the take.
constexpr auto kRemakeTime = std::chrono::seconds(10);
// A set that nobody has ever set or taken is its creator's until then; one
// older than this was left by a creator that died before setting it free.
constexpr time_t kCreatorGrace = 5;

// Mends the value of a set that was open to other users until now (open;
// seen is its state before it was narrowed), or of root's set that nobody
// has taken yet. SETVAL also drops every process's undo entry, so a user's
// later exit adds nothing. A unit taken is judged by the take that waits
// for it.
bool ValueMend(int sem, const semid_ds &seen, bool open)
{
    const int value = semctl(sem, 0, GETVAL);
    const int last = semctl(sem, 0, GETPID);
    if (value < 0 || last < 0) return false;
    if (value > 1 && open) {
        const int freed = zarn::boot::SetFreeUnchanged(sem, value, last);
        if (freed == 1) ZARN_LOG_FN(ZARN_SRC, "boot device semaphore %d had the value %d; set back to 1", sem, value);
        return freed >= 0;
    }
    if (value != 0 || last != 0) return true;
    // Never set nor taken: a creator at work, or one that died.
    if (seen.sem_otime != 0 || std::time(nullptr) - seen.sem_ctime < kCreatorGrace) return true;
    const int freed = zarn::boot::SetFreeUnchanged(sem, 0, 0);
    if (freed == 1) ZARN_LOG_FN(ZARN_SRC, "boot device semaphore %d was never set free by its creator; set free", sem);
    return freed >= 0;
}

// 1 with the set's id ready for the lock, 0 on failure, -1 when it was
// another user's and is gone: get it again (told once, when told is set).
int Mend(int sem, bool &told)
{
    semid_ds ds{};
    if (semctl(sem, 0, IPC_STAT, &ds) != 0) return errno == EINVAL || errno == EIDRM ? -1 : 0;
    if (ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0) {
        if (!told)
            ZARN_LOG_FN(ZARN_SRC, "boot device semaphore %d was made by uid %u; made anew", sem,
                        static_cast<unsigned>(ds.sem_perm.cuid));
        told = true;
        // Removed already when another root process was first.
        if (semctl(sem, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM) {
            ZARN_LOG_FN(ZARN_SRC, "failed to remove boot device semaphore %d (errno:%d)", sem, errno);
            return 0;
        }
        return -1;
    }
    const bool open = (ds.sem_perm.mode & 0077) != 0;
    if (open) {
        // In place: processes that hold its id keep using the same set. Its
        // change time becomes the narrowing's: the one before is noted.
        zarn::boot::NarrowingNote(sem, ds, semctl(sem, 0, GETPID));
        semid_ds narrowed = ds;
        narrowed.sem_perm.mode = static_cast<unsigned short>((ds.sem_perm.mode & ~0777u) | 0600u);
        if (semctl(sem, 0, IPC_SET, &narrowed) != 0) {
            ZARN_LOG_FN(ZARN_SRC, "failed to narrow boot device semaphore %d (errno:%d)", sem, errno);
            return 0;
        }
        ZARN_LOG_FN(ZARN_SRC, "boot device semaphore %d was open to other users; narrowed to root", sem);
    } else if (ds.sem_otime != 0) {
        return 1; // root's alone and in use: as it is
    }
    return ValueMend(sem, ds, open) ? 1 : 0;
}

} // namespace

extern "C" int ZARNBootSemGet(int *id)
{
    if (!id) return 0;
    bool told = false;
    const auto end = std::chrono::steady_clock::now() + kRemakeTime;
    do {
        int sem = -1;
        if (!zarn::hw::SemGetOrCreate(ZARN_BOOT_SEM_KEY, 0600, 0600, &sem)) {
            const int e = errno;
            ZARN_LOG_FN(ZARN_SRC, "failed to get boot device semaphore 0x%x (errno:%d, %s)%s", ZARN_BOOT_SEM_KEY, e,
                        std::strerror(e), e == ENOSPC ? "; the system's semaphore sets are all in use" : "");
            return 0;
        }
        const int mended = Mend(sem, told);
        if (mended < 0) continue;
        if (mended == 0) return 0;
        *id = sem;
        return 1;
    } while (std::chrono::steady_clock::now() < end);
    ZARN_LOG_FN(ZARN_SRC, "boot device semaphore made again by another user; not used");
    return 0;
}
