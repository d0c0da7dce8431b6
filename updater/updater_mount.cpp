// The partitions the updater mounts, and the system partition at "/tmpRoot".
#include "updater_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_runlock.h"
#include "updater_seams.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

// Whether this run mounted "/tmpRoot": only then does it unmount it.
bool gRootMountedHere = false;

bool MountedAt(const char *path)
{
    zarn::UniqueFsInfo fs;
    return ZARNFSInfoGet(path, zarn::OutParam(fs)) == 1;
}

// Any local user can hold a mount point busy (a working directory there,
// an open file, lookups in a loop) and so refuse every unmount: what is
// still mounted at path because it is busy is synced and detached, so that
// the mount point is free for the next mount. true when it was still
// mounted and is now unmounted or detached.
bool DetachWhenBusy(const char *path)
{
    if (!MountedAt(path)) return false;
    if (::umount2(path, 0) == 0) return true;
    if (errno != EBUSY) return false;
    UPDTSyncFs(path);
    if (::umount2(path, MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
        ZARN_LOG("failed to detach the busy mount at %s [%m]", path);
        return false;
    }
    ZARN_LOG("%s is busy: synced and detached it", path);
    return true;
}

} // namespace

int UPDTRootMount(const char *device)
{
    int rc = UPDTRunArgv({UPDT_TOOL_MKDIR, "-p", UPDT_ROOT_MOUNT}, UPDT_RUN_HERE).exit_status();
    if (rc != 0) {
        ZARN_LOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
        return rc;
    }
    zarn::UniqueFsInfo fs;
    const bool found = device && ZARNFSInfoGet(UPDT_ROOT_MOUNT, zarn::OutParam(fs)) == 1;
    if (found && fs && std::strcmp(fs->szDevice, device) == 0) {
        ZARN_LOG("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT);
        // While this run holds the run lock no other update lives: the
        // mount is one a run that died left behind, and this run releases
        // it at its end as its own.
        if (UPDTRunLockHeld() && !gRootMountedHere) {
            ZARN_LOG("%s left mounted at %s; this run unmounts it", device, UPDT_ROOT_MOUNT);
            gRootMountedHere = true;
        }
        return 0;
    }
    rc = device && *device ? UPDTRunArgv({UPDT_TOOL_MOUNT, device, UPDT_ROOT_MOUNT}, UPDT_RUN_HERE).exit_status() : -1;
    if (rc != 0) {
        ZARN_LOG("mount root partition failed. devPath=%s, path=%s", device ? device : "", UPDT_ROOT_MOUNT);
        return rc;
    }
    gRootMountedHere = true;
    return 0;
}

int UPDTUnmount(const char *path)
{
    if (!path) return -1;
    const bool root = std::strcmp(path, UPDT_ROOT_MOUNT) == 0;
    if (root && !gRootMountedHere) return 0;
    int rc = UPDTRunArgv({UPDT_TOOL_UMOUNT, UPDTProcessRun().facts.network_install ? "-f" : "-R", path}, UPDT_RUN_HERE).exit_status();
    if (rc != 0 && DetachWhenBusy(path)) rc = 0;
    if (root && rc == 0) gRootMountedHere = false;
    return rc;
}

namespace {

// The boot mount point made when needed, and the eMMC's boot files there
// unless they are: logged, true when they are mounted.
bool EmmcMount()
{
    if (!UPDTRunArgv({UPDT_TOOL_MKDIR, "-p", UPDT_BOOT_MOUNT}, UPDT_RUN_AT_ROOT).ok() &&
        !UPDTPathExists(UPDT_BOOT_MOUNT))
        ZARN_LOG("Fail to make directory [%s]", UPDT_BOOT_MOUNT);
    zarn::UniqueFsInfo info;
    const bool found = ZARNFSInfoGet(UPDT_BOOT_MOUNT, zarn::OutParam(info)) == 1;
    if (found && info && std::strcmp(info->szDevice, UPDT_EMMC_BOOT_DEVICE) == 0) {
        ZARN_LOG("root [%s] is already mounted on [%s]", UPDT_EMMC_BOOT_DEVICE, UPDT_BOOT_MOUNT);
        return true;
    }
    if (!UPDTRunArgv({UPDT_TOOL_MOUNT, UPDT_EMMC_BOOT_DEVICE, UPDT_BOOT_MOUNT}, UPDT_RUN_AT_ROOT).ok()) {
        ZARN_LOG("Fail to mount volume [%s] on [%s]", UPDT_EMMC_BOOT_DEVICE, UPDT_BOOT_MOUNT);
        return false;
    }
    return true;
}

} // namespace

bool UPDTScopedMount::Mount()
{
    if (mounted_) return true;
    switch (partition_) {
    case kBoot:
        mounted_ = ZARNBootPartitionMount() == 0;
        break;
    case kFactory:
        mounted_ = ZARNFactoryPartitionMount() == 0;
        break;
    case kSystem: {
        char device[32] = {};
        mounted_ = ZARNDiskSysDevicePathGet(device, sizeof device) == 0 && UPDTRootMount(device) == 0;
        break;
    }
    case kEmmc:
        // Held either way: the end of the scope unmounts.
        mounted_ = true;
        return EmmcMount();
    }
    return mounted_;
}

bool UPDTScopedMount::Remount(std::chrono::microseconds settle)
{
    Release();
    if (settle.count() > 0) UPDTSettle(settle);
    return Mount();
}

int UPDTScopedMount::Release()
{
    if (!mounted_) return 0;
    mounted_ = false;
    int rc = 0;
    switch (partition_) {
    case kBoot:
        rc = ZARNBootPartitionUmount();
        break;
    case kFactory:
        rc = ZARNFactoryPartitionUmount();
        break;
    case kSystem:
        rc = UPDTUnmount(UPDT_ROOT_MOUNT);
        break;
    case kEmmc:
        rc = UPDTUnmount(UPDT_BOOT_MOUNT);
        break;
    }
    if (rc != 0 && release_note_) ZARN_LOG("%s", release_note_);
    return rc;
}
