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
#include "updater_filelist.h"
#include "updater_files.h"
#include "updater_manifest.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char *kBackupDir = UPDT_ROOT_MOUNT UPDT_RECOVER_PATCH;
// The new copy is built beside the old one, on the same file system, and
// renamed over it only once it verifies; the old one is set aside under
// kOldDir for the moment of the swap.
constexpr const char *kNewDir = UPDT_ROOT_MOUNT UPDT_RECOVER_PATCH ".new";
constexpr const char *kOldDir = UPDT_ROOT_MOUNT UPDT_RECOVER_PATCH ".old";
constexpr const char *kParentDir = UPDT_ROOT_MOUNT "/.zarn";
constexpr const char *kManifest = UPDT_MANIFEST;
std::string WorkFile() { return UPDTWorkFile(UPDT_MANIFEST_RECOVER); }

bool Exists(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0;
}

int RemoveTree(const char *path) { return UPDTRunArgv({UPDT_TOOL_RM, "-rf", path}, UPDT_RUN_HERE).exit_status(); }

void SyncDir(const char *path)
{
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// A swap cut short leaves the old copy aside: it goes back when no copy
// took its place, else it is what the swap was about to remove.
void SettleEarlierSwap()
{
    if (!Exists(kOldDir)) return;
    if (!Exists(kBackupDir) && ::rename(kOldDir, kBackupDir) == 0) {
        SyncDir(kParentDir);
        return;
    }
    RemoveTree(kOldDir);
}

// Puts the verified new copy in place of the old one: true when it is there.
bool SwapIn()
{
    // The copies' data reaches the disk before any name points at it.
    zarn::UniqueFd dir(::open(kNewDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::syncfs(dir.get()) != 0) {
        ZARN_LOG("failed to sync %s: %m", kNewDir);
        return false;
    }
    const bool had_old = Exists(kBackupDir);
    if (had_old && ::rename(kBackupDir, kOldDir) != 0) {
        ZARN_LOG("failed to set %s aside: %m", kBackupDir);
        return false;
    }
    if (::rename(kNewDir, kBackupDir) != 0) {
        ZARN_LOG("failed to move %s to %s: %m", kNewDir, kBackupDir);
        if (had_old) ::rename(kOldDir, kBackupDir);
        SyncDir(kParentDir);
        return false;
    }
    SyncDir(kParentDir);
    if (had_old) {
        RemoveTree(kOldDir);
        SyncDir(kParentDir);
    }
    return true;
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

    SettleEarlierSwap();
    int rc = RemoveTree(kNewDir);
    if (rc != 0) ZARN_LOG("fail to clear zarn boot folder (%s). WEXITSTATUS()=%d", kNewDir, rc);
    rc = UPDTRunArgv({UPDT_TOOL_MKDIR, "-p", "-m", "0755", kNewDir}, UPDT_RUN_HERE).exit_status();
    if (rc != 0) {
        ZARN_LOG("fail to create zarn boot folder (%s). WEXITSTATUS()=%d", kNewDir, rc);
        ZARN_LOG("fail to make zarn boot folder (%s).", kNewDir);
        RemoveTree(kNewDir);
        return -1;
    }
    // Every way out below either swaps the new copy in or removes it; the
    // old copy stays until then.
    zarn::Cleanup discard = [] { RemoveTree(kNewDir); };

    bool copied = true;
    zarn::UniqueFd work = UPDTFreshFileCreate(WorkFile().c_str());
    for (int i = 0; i < count && copied; ++i) {
        // "--": a name that starts with '-' is a file, not an option.
        rc = UPDTRunArgv({UPDT_TOOL_CP, "-rf", "--", names[i], kNewDir}, UPDT_RUN_HERE).exit_status();
        if (rc != 0) {
            ZARN_LOG("fail to backup image files. file(%s), to path(%s)", names[i], kNewDir);
            copied = false;
            break;
        }
        // The lines of this file, or of the files below this directory, and
        // no other file whose name merely contains it.
        rc = work ? UPDTManifestTreeLinesSelect(names[i], work.get()).exit_status() : -1;
        if (rc != 0) {
            ZARN_LOG("failed to get checksum, file(%s), Error[%d]", names[i], rc);
            copied = false;
        }
    }
    if (work.close() != 0) copied = false;

    const std::string target = std::string(kNewDir) + "/" + kManifest;
    rc = UPDTRunArgv({UPDT_TOOL_CP, "-af", WorkFile().c_str(), target.c_str()}, UPDT_RUN_HERE).exit_status();
    if (rc != 0) {
        ZARN_LOG("failed to update recover patch checksum");
        copied = false;
    }

    if (count > 0 && copied) {
        // Only a copy that the recovery check accepts replaces the old one.
        const int check = ZARNCksumCheckDir(kNewDir);
        if (check != 0) {
            ZARN_LOG("failed to verify recover patch (%s), Error[0x%04X]", kNewDir, check);
            copied = false;
        }
    }
    if (count > 0 && copied && SwapIn()) {
        std::move(discard).Cancel();
        ZARN_LOG("successfully backup image for System Migration in path (%s).", kBackupDir);
        return 0;
    }
    ZARN_LOG("fail to back up image to %s", kBackupDir);
    return -1;
}
