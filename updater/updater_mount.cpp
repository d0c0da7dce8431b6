// The system partition at "/tmpRoot".
#include "updater_mount.h"

#include <cstring>

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_tools.h"
#include "zarn/core.h"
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
