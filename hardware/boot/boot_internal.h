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

// Mounts device at dir under the lock (mode 1), or unmounts dir and releases it.
// Failures are logged at the caller's place, under its name.
int MountSet(const char *device, const char *dir, int mode, zarn::SrcLoc at = ZARN_HERE);

} // namespace zarn::boot

#endif
