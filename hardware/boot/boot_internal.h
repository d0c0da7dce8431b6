// Private helpers of the boot-device lock and the partition mounts.
#ifndef ZARN_HW_BOOT_INTERNAL_H
#define ZARN_HW_BOOT_INTERNAL_H

#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "zarn/boot.h"
#include "zarn/conf.h"
#include "zarn/log.h"

namespace zarn::boot {

// Device of partition 1 (factory) or 2 (boot): an ordinary disk on some models.
inline const char *PartitionDevice(int partition)
{
    bool disk = ZARNLIBCConfAliNxm() != 0;
    if (partition == 1) return disk ? ZARN_BOOT_FACTORY_DEVICE_DISK : ZARN_BOOT_FACTORY_DEVICE;
    return disk ? ZARN_BOOT_BOOT_DEVICE_DISK : ZARN_BOOT_BOOT_DEVICE;
}

// One semop of op units on the lock, undone by the kernel when the process ends.
inline int SemOp(int id, short op)
{
    struct sembuf sb{};
    sb.sem_num = 0;
    sb.sem_op = op;
    sb.sem_flg = SEM_UNDO;
    return semop(id, &sb, 1);
}

// Writes the one character of value to the install flag: 1 written, 0 the
// flag cannot be opened, -1 a short write. The caller logs.
int InstallFlagWrite(const char *value);

// Root's record that the holder of the lock has raised the install count:
// made right after the raise, removed right before the lowering, so that
// while it stands a raise is outstanding. Found by the next holder, it is a
// holder's that ended without lowering (the unit came back, the count did
// not). It lives in a directory of root's own that nobody else may write
// into, taken when the unit is: /run may be open to every user.
#define ZARN_BOOT_INSTALL_RECORD_DIR "/run/zarn"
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
