// Private helpers of the boot-device lock and the partition mounts.
#ifndef ZARN_HW_BOOT_INTERNAL_H
#define ZARN_HW_BOOT_INTERNAL_H

#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "zarn/boot.h"
#include "zarn/conf.h"
#include "zarn/log.h"
#include "zarn/owners.h"

namespace zarn::boot {

// Device of partition 1 (factory) or 2 (boot): an ordinary disk on some models.
inline const char *PartitionDevice(int partition)
{
    bool disk = ZARNLIBCConfAliNxm() != 0;
    if (partition == 1) return disk ? ZARN_BOOT_FACTORY_DEVICE_DISK : ZARN_BOOT_FACTORY_DEVICE;
    return disk ? ZARN_BOOT_BOOT_DEVICE_DISK : ZARN_BOOT_BOOT_DEVICE;
}

// One semop of op units on the lock, undone by the kernel when the process
// ends; flags may add IPC_NOWAIT.
inline int SemOp(int id, short op, short flags = 0)
{
    struct sembuf sb{};
    sb.sem_num = 0;
    sb.sem_op = op;
    sb.sem_flg = static_cast<short>(SEM_UNDO | flags);
    return semop(id, &sb, 1);
}

// The longest a take of the unit waits for its holder: far beyond any
// holder's work (a boot-files install and its verification rounds on a slow
// device take minutes), so that only a unit nobody gives back runs into it.
inline constexpr std::chrono::seconds kBootLockWait = std::chrono::minutes(30);

// Takes the unit, waiting at most bound: 0, or -1 with errno (EAGAIN: still
// taken at the bound).
inline int SemTake(int id, std::chrono::seconds bound)
{
    struct sembuf sb{};
    sb.sem_num = 0;
    sb.sem_op = -1;
    sb.sem_flg = SEM_UNDO;
    const struct timespec limit{static_cast<time_t>(bound.count()), 0};
    return semtimedop(id, &sb, 1, &limit);
}

// Root's own directory for what the lock's users keep beside it: /run may be
// open to every user.
#define ZARN_BOOT_RUN_DIR "/run/zarn"

// The directory above as root's own, made 0700 and checked on its
// descriptor; empty (errno) when it cannot be taken.
zarn::UniqueFd RunDirTake();

// Serialises the processes that set the unit free when nobody holds it: each
// looks again under it, so that a unit set free and taken since is never set
// free a second time. In ZARN_BOOT_RUN_DIR, so that every root process locks
// the same file.
#define ZARN_BOOT_SEM_MEND_LOCK "zarn_boot_sem.lock"

// The set's last process as /proc tells it: whether it is a live process
// (no zombie) all of whose uids (real, effective, saved, file system) are
// 0, and its start in the boot clock in ns (its clock ticks, so rounded
// down), -1 when that cannot be told. A user's process that runs a set-uid
// program keeps its real uid.
struct LastProcess {
    bool live_root = false;
    long long started = -1;
};
LastProcess LastProcessRead(pid_t pid);

// Root's note of the set as root first saw it open to other users, before
// it narrowed it (which makes its change time the narrowing's): its id,
// last process, last semop and last change (wall-clock seconds, as the set
// tells them), and the latest moment in the boot clock (ns) the last change
// can have been made at; -1 in the note of an earlier library, which did
// not tell it. In ZARN_BOOT_RUN_DIR, for every later take to judge by.
#define ZARN_BOOT_SEM_NOTE "zarn_boot_sem.narrowed"
struct NarrowedNote {
    int id = -1;
    pid_t last = -1;
    long long otime = -1, ctime = -1;
    long long changed_by = -1;
};

// The latest moment in the boot clock (ns) a change the set tells in the
// wall-clock second changed can have been made at, with the clocks read now
// (real before boot): the end of that second, never later than now nor
// before the boot. The set keeps its times in the wall clock alone: this is
// the one place where the two clocks meet, when root first sees the change.
long long ChangedBy(time_t changed, const timespec &real, const timespec &boot);

// Notes seen (the set's state before it is narrowed) and its last process
// (logged on failure: its last process then counts as root's operator).
void NarrowingNote(int sem, const semid_ds &seen, pid_t last, zarn::SrcLoc at = ZARN_HERE);

// Whether the set's last process (last, as process tells it) may hold the
// unit, with now the set's state and note root's note, if any. Only a live
// root process may. On a set that only root could operate since it was made
// or narrowed (no note of it, or one it has changed since), root made the
// last change: its live root last process is the one that made it, whenever
// it started. On the set as it stood when other users could operate it (the
// note's, changed since by the narrowing alone), a root process may have got
// the pid of a user's process that ended: it counts only when it started by
// the latest moment of that change, or when that cannot be told. Every time
// compared is the boot clock's, so that no step of the wall clock since the
// note changes the verdict.
bool MayHold(int sem, const semid_ds &now, pid_t last, const LastProcess &process, const NarrowedNote *note);

// Sets the unit free (value 1, every process's undo entry dropped) when it
// still has the value and last process it had when looked at: 1 set free,
// 0 changed since (left alone), -1 failed (logged).
int SetFreeUnchanged(int sem, int value, pid_t last, zarn::SrcLoc at = ZARN_HERE);

// For a take that found the unit taken: when nobody can hold it, it is set
// free (logged). A holder may live while the last process that had the unit
// may hold it (MayHold), or while a partition of the boot device is mounted
// (a user may have made itself the last process behind a holder of an
// earlier library, on the set as that library left it, open to all). 1 set
// free, 0 left for its holder, -1 failed (logged).
int LeftUnitFree(int sem, zarn::SrcLoc at = ZARN_HERE);

// Each line of the mount table, oldest first: the device number of what is
// mounted and its mount point as the table spells it (blanks, tabs,
// newlines and backslashes in octal). false when the table cannot be read.
bool MountTableEach(const std::function<void(dev_t dev, const char *point)> &line);

// The partition (1 or 2) of the boot device whose number dev is, else 0.
int BootPartitionOf(dev_t dev);

// Writes the one character of value to the install flag: 1 written, 0 the
// flag cannot be opened, -1 a short write. The caller logs.
int InstallFlagWrite(const char *value);

// Root's record that the holder of the lock has raised the install count:
// made right after the raise, removed right before the lowering, so that
// while it stands a raise is outstanding. Found by the next holder, it is a
// holder's that ended without lowering (the unit came back, the count did
// not). It lives in ZARN_BOOT_RUN_DIR, taken when the unit is.
#define ZARN_BOOT_INSTALL_RECORD "zarn_install_flag.raised"

// Notes the raise (logged on failure; the count is then settled by nobody).
void InstallRecordPut(zarn::SrcLoc at = ZARN_HERE);
// Takes the note away before the count is lowered.
void InstallRecordDrop();
// For the holder of the unit, as it takes it: takes the note's directory,
// and lowers, once, a count an ended holder noted as raised, taking its note
// away (logged).
void InstallCountSettle(zarn::SrcLoc at = ZARN_HERE);
// Whether the last take found an ended holder's note (its raise lowered then).
bool InstallRecordFound();

// Unmounts dir. A mount kept busy by someone inside it (a working
// directory, an open file) is detached once its file system is synced, so
// that nobody can hold the mount point: the partition goes when its last
// user leaves, and a new mount of the same device shares its file system.
// 0 unmounted or detached, -1 (logged) neither.
int Unmount(const char *dir, zarn::SrcLoc at = ZARN_HERE);

// For the holder of the unit, before it mounts at dir: a partition of the
// boot device still mounted there is no live user's (every unmount of this
// library takes its mount away, and nobody else holds the unit), so it is
// unmounted (logged), stacked ones too. Anything else there is left alone
// and refused by the mount. 1 unmounted, 0 nothing of the boot device
// there, -1 the unmount failed (logged).
int LeftMountClear(const char *dir, zarn::SrcLoc at = ZARN_HERE);

// Mounts device at dir under the lock (mode 1), or unmounts dir and releases it.
// Failures are logged at the caller's place, under its name.
int MountSet(const char *device, const char *dir, int mode, zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::boot

#endif
