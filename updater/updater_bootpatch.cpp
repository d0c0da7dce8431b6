// Boot-partition image patch: back up, install, restore and verify the boot
// files on the partition mounted at the boot mount point.
#include "updater_bootpatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_manifest.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

#include "updater_flush.h"
#include "updater_records.h"

const UPDTImageRow kUpdtImageTable[UPDT_IMAGE_ROWS] = {
    {UPDT_KERNEL, UPDT_KERNEL, 0, 0, 0, 0, 0, 0, 1},
    {UPDT_RAMDISK, UPDT_RAMDISK, 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.zarn", "grub_cksum.zarn", 0, 0, 0, 0, 0, 0, 1},
    {UPDT_SYSTEM_ARCHIVE, UPDT_SYSTEM_ARCHIVE, 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {UPDT_ARCHIVE_VERSION, UPDT_ARCHIVE_VERSION, 0, 0, 0, 0, 0, 0, 0},
    {UPDT_MANIFEST, UPDT_MANIFEST, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

std::string Join(const char *a, const char *b) { return std::string(a) + "/" + b; }

std::string BackupDir(const UPDTRun &run) { return Join(run.options.volume, UPDT_BACKUP_DIR); }

// A build number with room to spare.
constexpr int kBuildMax = 64;

// Whether anything (a link too) stands at path; an error other than absence
// counts as present, so the program that would have run still decides.
bool Present(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool IsRemovalRow(const UPDTRun &run, const UPDTImageRow &row)
{
    std::string_view n = row.update_name;
    return n == "updater" || n == UPDT_ARCHIVE_VERSION || (n == UPDT_SYSTEM_ARCHIVE && !run.facts.emmc_boot);
}

// The version records must be readable before the boot files change.
int VersionRecordsCheck(const UPDTRun &run, const char *root)
{
    UPDTSysInfo sys{};
    UPDTPatchInfo patch{};
    int err = 0;
    if (UPDTSysInfoGet(root, &sys, &err) != 0) {
        ZARN_LOG("Failed to get sys (%s) info", root);
        return err;
    }
    if (UPDTPatchInfoGet(run.facts.update_dir, &patch, &err) != 0) {
        ZARN_LOG("Failed to get patch (%s) info", run.facts.update_dir);
        return err;
    }
    return 0;
}

// A directory of root's that nobody else may write into, opened without
// following a link.
bool RootsOwnDirectory(const std::string &dir)
{
    zarn::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Whether the backup's record, root's own file, names build.
bool BackupBuildIs(const std::string &record, const char *build)
{
    zarn::UniqueFd fd = zarn::TrustedFileOpen(record.c_str());
    if (!fd) return false;
    char text[kBuildMax + 1] = {};
    const ssize_t n = ::read(fd.get(), text, kBuildMax);
    if (n <= 0) return false;
    std::string_view got(text, static_cast<size_t>(n));
    if (got.back() == '\n') got.remove_suffix(1);
    return got == build;
}

// Records build as the one the backup was taken from, on the volume.
int BackupBuildRecord(const UPDTRun &run, const std::string &record, const char *build)
{
    zarn::UniqueFd fd = UPDTFreshFileCreate(record.c_str());
    const std::string text = std::string(build) + "\n";
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.get()) != 0) {
        ZARN_LOG("fail to record the build of the backup in %s [%m]", record.c_str());
        return -1;
    }
    fd.reset();
    return UPDTSyncPath(BackupDir(run).c_str());
}

} // namespace

int UPDTImageTableCopy(UPDTImageRow *table)
{
    if (!table) return 0;
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) table[i] = kUpdtImageTable[i];
    return UPDT_IMAGE_ROWS;
}

extern "C" int ZARNBootInitPatch(UPDTImageRow *table, int rows)
{
    if (!table) return -1;
    for (int i = 0; i < rows; ++i) {
        UPDTImageRow &row = table[i];
        struct stat st{};
        if (::lstat(row.update_name, &st) == 0) {
            // Copied onto the boot partition later: a link, FIFO, device or
            // directory in the update directory is refused here.
            if (!UPDTRegularFileOpen(row.update_name, &st)) {
                ZARN_LOG_FN(__func__, "failed to stat file %s", row.update_name);
                return -1;
            }
            row.exists = 1;
            row.size = static_cast<int64_t>(st.st_blocks) * 512;
            continue;
        }
        row.exists = 0;
        if (row.mandatory) {
            ZARN_LOG("Lake of %s for upgrade", row.update_name);
            return -1;
        }
        const std::string on_boot = Join(UPDT_BOOT_MOUNT, row.update_name);
        if (::stat(on_boot.c_str(), &st) == 0) {
            row.size = static_cast<int64_t>(st.st_blocks) * 512;
        } else if (errno == ENOENT) {
            row.size = 0;
        } else {
            ZARN_LOG("Failed to stat file %s", on_boot.c_str());
            return -1;
        }
    }
    return 0;
}

int UPDTBootBackupPatch(const UPDTRun &run, UPDTImageRow *table, int rows)
{
    if (!table) return -1;
    const std::string dir = BackupDir(run);
    const std::string record = Join(dir.c_str(), UPDT_BACKUP_BUILD);
    char build[kBuildMax] = {};
    const bool have_build = UPDTRunningBuildRead(build, sizeof build) > 0;
    // A whole backup taken from the system that runs now belongs to a run
    // that never finished: it holds the good files, whatever the partition
    // holds now. Backing up again would put new files over it.
    struct stat left;
    if (::lstat(dir.c_str(), &left) == 0) {
        if (RootsOwnDirectory(dir) && have_build && BackupBuildIs(record, build) &&
            ZARNCksumCheckDir(dir.c_str()) == 0) {
            ZARN_LOG("keep the backup %s of an interrupted update of build %s", dir.c_str(), build);
            return 0;
        }
        // Taken from another system or never completed: not the old state
        // of this partition. The record goes first, so that a cut removal
        // never leaves one beside half the files. What another user put
        // there is never followed: the take below swaps it out.
        if (S_ISDIR(left.st_mode) && left.st_uid == 0) {
            ::unlink(record.c_str());
            if (!UPDTRunArgv({UPDT_TOOL_RM, "-rf", dir.c_str()}).ok()) {
                ZARN_LOG("fail to remove %s", dir.c_str());
                ZARN_LOG("fail to create %s.", UPDT_BACKUP_DIR);
                return -1;
            }
        } else if (!S_ISDIR(left.st_mode) && ::unlink(dir.c_str()) != 0) {
            ZARN_LOG("fail to remove %s", dir.c_str());
        }
    }
    // Made fresh and put at the name in one step, whatever a user plants
    // there meanwhile; checked through a descriptor that follows no link.
    if (!zarn::TrustedDirMake(dir.c_str(), 0755) || !RootsOwnDirectory(dir)) {
        ZARN_LOG("fail to create %s.", UPDT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < rows; ++i) {
        const UPDTImageRow &row = table[i];
        if (row.exists != 1) continue;
        const std::string src = Join(UPDT_BOOT_MOUNT, row.boot_name);
        const char *argv[] = {UPDT_TOOL_CP, "-f", src.c_str(), dir.c_str(), nullptr};
        // A file the partition does not hold fails its copy without cp.
        if (Present(src) && UPDTRunArgv(argv).ok()) continue;
        if (row.mandatory) {
            char text[1024];
            ZARN_LOG("fail to backup images. %s", UPDTArgvText(argv, text, sizeof text));
            return -1;
        }
        // No backup of this row: a partial copy must not be restored over
        // the partition later.
        const std::string stale = Join(dir.c_str(), row.boot_name);
        ::unlink(stale.c_str());
    }
    // The backup must outlive a power cut during the installation, and its
    // build record stands only beside files already on the volume.
    if (UPDTSyncFs(dir.c_str()) != 0) return -1;
    if (have_build && BackupBuildRecord(run, record, build) != 0) return -1;
    return 0;
}

int UPDTBootInstallPatch(const UPDTRun &run, UPDTImageRow *table, int rows, int small_update)
{
    return UPDTBootInstallPatchFrom(run, UPDT_SYS_ROOT, table, rows, small_update);
}

int UPDTBootInstallPatchFrom(const UPDTRun &run, const char *root, UPDTImageRow *table, int rows, int small_update)
{
    if (!table || !root) return -1;
    if (int err = VersionRecordsCheck(run, root); err != 0) return err;

    // The work file starts empty and is never a link someone planted.
    const std::string work_path = UPDTWorkFile(UPDT_MANIFEST_WORK);
    zarn::UniqueFd work = UPDTFreshFileCreate(work_path.c_str());
    if (!work) {
        ZARN_LOG("Fail to get checksum. [%s]", work_path.c_str());
        return -1;
    }
    // Every copy row's lines are selected before the first file is copied:
    // a row the archive's manifest does not list stops the install while
    // the partition still holds the old files.
    for (int i = 0; i < rows && !small_update; ++i) {
        const UPDTImageRow &row = table[i];
        if (row.exists != 1 || std::strcmp(row.boot_name, UPDT_MANIFEST) == 0 || IsRemovalRow(run, row)) continue;
        std::string grep;
        const UPDTWaitStatus selected = UPDTManifestLinesSelect(row.boot_name, work.get(), &grep);
        grep += " >> " + work_path;
        if (!selected.ok()) {
            ZARN_LOG("Fail to get checksum. [%s]", grep.c_str());
            return -1;
        }
        ZARN_LOG("checksum generated by [%s]", grep.c_str());
    }
    for (int i = 0; i < rows; ++i) {
        const UPDTImageRow &row = table[i];
        if (row.exists != 1) continue;
        if (std::strcmp(row.boot_name, UPDT_MANIFEST) == 0) continue;
        const bool removal = IsRemovalRow(run, row);
        int raw;
        if (!removal) {
            ZARN_LOG("file [%s] is being copied to [%s]", row.update_name, UPDT_BOOT_MOUNT);
            // Read from the descriptor that was checked, never by a second
            // lookup of the name.
            struct stat st;
            zarn::UniqueFd src = UPDTRegularFileOpen(row.update_name, &st);
            const std::string dst = Join(UPDT_BOOT_MOUNT, row.update_name);
            raw = src && UPDTFileCopyFrom(src.get(), st, dst.c_str(), UPDTCopyAs::kInto) == 0 ? 0 : 1 << 8;
        } else {
            ZARN_LOG("file [%s/%s] is being removed", UPDT_BOOT_MOUNT, row.update_name);
            const std::string path = Join(UPDT_BOOT_MOUNT, row.update_name);
            // rm -f of a file that is not there has nothing to do.
            raw = Present(path) ? UPDTRunArgv({UPDT_TOOL_RM, "-f", path.c_str()}).raw() : 0;
        }
        if (raw != 0) {
            ZARN_LOG("fail to install patch.");
            return -1;
        }
        ZARN_LOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT, row.update_name);
    }
    work.reset();

    if (!small_update) {
        const std::string target = Join(UPDT_BOOT_MOUNT, UPDT_MANIFEST);
        char cmd[1024];
        UPDTArgvText({UPDT_TOOL_CP, "-f", work_path.c_str(), target.c_str()}, cmd, sizeof cmd);
        // Copied here as the boot files are, from the descriptor checked:
        // the partition's manifest keeps its mode, not the work file's.
        struct stat st;
        zarn::UniqueFd manifest = UPDTRegularFileOpen(work_path.c_str(), &st);
        const int ret =
            manifest && UPDTFileCopyFrom(manifest.get(), st, target.c_str(), UPDTCopyAs::kInto) == 0 ? 0 : -1;
        if (ret != 0) {
            ZARN_LOG("Cmd [%s] fail, ret = %d [%m]", cmd, ret);
            return -1;
        }
        ZARN_LOG("checksum file updated by [%s]", cmd);
    }
    if (int ret = ZARNSyncCmd(1); ret < 0) {
        ZARN_LOG("ZARNSyncCmd() fail, ret = %d", ret);
        return -1;
    }
    // sync(1) may return before the partition's writes are done.
    if (UPDTSyncFs(UPDT_BOOT_MOUNT) != 0) return -1;
    return 0;
}

int UPDTBootRestorePatch(const UPDTRun &run, UPDTImageRow *table, int rows)
{
    if (!table) return -1;
    int result = 0;
    const std::string dir = BackupDir(run);
    for (int i = 0; i < rows; ++i) {
        const UPDTImageRow &row = table[i];
        if (row.exists != 1) {
            ZARN_LOG("Skip restoring [%s]", row.boot_name);
            continue;
        }
        ZARN_LOG("Restoring [%s]", row.boot_name);
        const std::string target = Join(UPDT_BOOT_MOUNT, row.boot_name);
        const std::string backup = Join(dir.c_str(), row.boot_name);
        int ret;
        if (::access(backup.c_str(), F_OK) == 0) {
            ret = UPDTRunArgv({UPDT_TOOL_CP, "-f", backup.c_str(), target.c_str()}).raw();
            ZARN_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), ret);
        } else {
            // No backup: the partition had no such file before, so none is
            // the old state; an absent file is already restored.
            ret = ::unlink(target.c_str());
            if (ret != 0 && errno == ENOENT) ret = 0;
            ZARN_LOG("Removing file [%s], result[%d]", target.c_str(), ret);
        }
        if (ret != 0) {
            ZARN_LOG("Restore [%s] fail, remove it from zarnboot", row.boot_name);
            result = -1;
        }
    }
    if (UPDTSyncFs(UPDT_BOOT_MOUNT) != 0) result = -1;
    return result;
}

extern "C" int ZARNBootVerifyPatch(const char *dir)
{
    // The check reads the manifest by name: only a regular file.
    const std::string manifest = Join(dir ? dir : ".", UPDT_MANIFEST);
    if (!UPDTRegularFileOpen(manifest.c_str()) || ZARNCksumCheckDir(dir) != 0) {
        ZARN_LOG_FN(__func__, "fail to copy checksum file.");
        return -1;
    }
    return 0;
}

int UPDTBootFileRemove(const char *name)
{
    if (!name) return -1;
    // A failed mount gave its lock back and mounted nothing: nothing is
    // released then, neither a lock another process may hold nor its mount.
    UPDTScopedMount boot(UPDTScopedMount::kBoot);
    if (!boot.Mount()) {
        ZARN_LOG("Failed to mount boot partition");
        return -1;
    }
    int result = 0;
    const std::string path = Join(UPDT_BOOT_MOUNT, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        int raw = UPDTRunArgv({UPDT_TOOL_RM, "-f", path.c_str()}).raw();
        if (raw != 0) {
            ZARN_LOG("Failed to remove file:%s, Err[%d]", path.c_str(), UPDTWaitStatus(raw).exit_status());
            result = raw;
        }
    }
    return result;
}
