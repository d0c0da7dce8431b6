#include "updater_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_tools.h"
#include "updater_util.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char *kBackupDir = UPDT_ROOT_MOUNT UPDT_RECOVER_PATCH;
constexpr const char *kManifest = UPDT_MANIFEST;
std::string WorkFile() { return UPDTWorkFile(UPDT_MANIFEST_RECOVER); }

// Appends to the work file the lines of the update directory's manifest that
// mention name: a directory's name takes the lines of the files below it.
int AppendManifestLines(const char *name, int out)
{
    return UPDTExecv({UPDT_TOOL_GREP, "-i", "-e", name, kManifest}, out);
}

} // namespace

int UPDTMigrationBackup(void)
{
    char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
    int count = 0;
    if (UPDTPatchFileList(".", names, sizeof names, &count) != 0) {
        ZARN_LOG("fail to get system patch file names");
        return -1;
    }

    // Released on every way out of the backup.
    UPDTScopedMount root(UPDTScopedMount::kSystem);
    if (!root.Mount()) {
        ZARN_LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return -1;
    }

    struct statfs sfs;
    if (::statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
        ZARN_LOG("failed to statfs %s", UPDT_ROOT_MOUNT);
        ZARN_LOG("not enough space for backup zarn image.");
        return -1;
    }
    // Only an estimate for the log: the backup goes on either way.
    long long space = static_cast<long long>(sfs.f_bsize) * static_cast<long long>(sfs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (::stat(names[i], &st) != 0) {
            ZARN_LOG("can't stat file %s", names[i]);
            break;
        }
        space -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (space < 0) ZARN_LOG("not enough space.");

    int rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_RM, "-rf", kBackupDir});
    if (rc != 0) ZARN_LOG("fail to clear zarn boot folder (%s). WEXITSTATUS()=%d", kBackupDir, rc);
    rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_MKDIR, "-p", "-m", "0755", kBackupDir});
    if (rc != 0) {
        ZARN_LOG("fail to create zarn boot folder (%s). WEXITSTATUS()=%d", kBackupDir, rc);
        ZARN_LOG("fail to make zarn boot folder (%s).", kBackupDir);
        return -1;
    }

    bool copied = true;
    zarn::UniqueFd work = UPDTFreshFileCreate(WorkFile().c_str());
    for (int i = 0; i < count && copied; ++i) {
        // "--": a name that starts with '-' is a file, not an option.
        rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_CP, "-rf", "--", names[i], kBackupDir});
        if (rc != 0) {
            ZARN_LOG("fail to backup image files. file(%s), to path(%s)", names[i], kBackupDir);
            copied = false;
            break;
        }
        rc = work ? AppendManifestLines(names[i], work.get()) : -1;
        if (rc != 0) {
            ZARN_LOG("failed to get checksum, file(%s), Error[%d]", names[i], rc);
            copied = false;
        }
    }
    if (work.close() != 0) copied = false;

    const std::string target = std::string(kBackupDir) + "/" + kManifest;
    rc = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_CP, "-af", WorkFile().c_str(), target.c_str()});
    if (rc != 0) {
        ZARN_LOG("failed to update recover patch checksum");
        copied = false;
    }

    if (count > 0 && copied) {
        ZARN_LOG("successfully backup image for System Migration in path (%s).", kBackupDir);
        return 0;
    }
    ZARN_LOG("fail to back up image to %s", kBackupDir);
    return -1;
}
