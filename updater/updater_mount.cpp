// The partitions the updater mounts, and the system partition at "/tmpRoot".
#include "updater_mount.h"

#include <unistd.h>

#include <cstring>

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_seams.h"
#include "updater_tools.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

// Whether this run mounted "/tmpRoot": only then does it unmount it.
bool gRootMountedHere = false;

} // namespace

int UPDTRootMount(const char *device)
{
    int rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_MKDIR, "-p", UPDT_ROOT_MOUNT});
    if (rc != 0) {
        ZARN_LOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
        return rc;
    }
    zarn::UniqueFsInfo fs;
    if (device && ZARNFSInfoGet(UPDT_ROOT_MOUNT, fs.address()) == 1 && fs && std::strcmp(fs->szDevice, device) == 0) {
        ZARN_LOG("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return 0;
    }
    rc = device && *device ? UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_MOUNT, device, UPDT_ROOT_MOUNT}) : -1;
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
    int rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_UMOUNT, gUpdt.network_install ? "-f" : "-R", path});
    if (root && rc == 0) gRootMountedHere = false;
    return rc;
}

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
    }
    if (rc != 0 && release_note_) ZARN_LOG("%s", release_note_);
    return rc;
}
