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

// Whether pid is a live process all of whose uids (real, effective, saved,
// file system) are 0 that started no later than the second changed, the
// set's last change: only such a process may have made that change and be a
// holder of the lock. A user's process that runs a set-uid program keeps its
// real uid; a process started since took a pid that came round again. The
// set's times are whole seconds: a start in the second of the change counts
// as before it.
bool LiveRootProcess(pid_t pid, time_t changed);

// Root's note of the set as it stood before it was narrowed, which makes
// its change time the narrowing's: its id, last process, last semop and last
// change. In ZARN_BOOT_RUN_DIR, for every later take to judge by.
#define ZARN_BOOT_SEM_NOTE "zarn_boot_sem.narrowed"

// Notes seen (the set's state before it is narrowed) and its last process
// (logged on failure: the judgement then goes by the narrowing's time).
void NarrowingNote(int sem, const semid_ds &seen, pid_t last, zarn::SrcLoc at = ZARN_HERE);

// The second of the set's last change, as the process that had its unit
// last may have made it: the later of its last semop and its last change;
// the change before the narrowing while the set has the last process and the
// last semop noted then. The latest time there is when it cannot be told.
time_t LastChange(int sem, pid_t last);

// Sets the unit free (value 1, every process's undo entry dropped) when it
// still has the value and last process it had when looked at: 1 set free,
// 0 changed since (left alone), -1 failed (logged).
int SetFreeUnchanged(int sem, int value, pid_t last, zarn::SrcLoc at = ZARN_HERE);

// For a take that found the unit taken: when nobody can hold it, it is set
// free (logged). A holder may live while the last process that had the unit
// is a live root process started before the set's last change, or while a
// partition of the boot device is mounted (a user may have made itself the
// last process behind a holder of an earlier library, on the set as that
// library left it, open to all). 1 set free, 0 left for its holder, -1
// failed (logged).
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
