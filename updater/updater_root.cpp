/*
 * Mounts the system partition at "/tmpRoot" and saves the update directory's files there for a
 * system migration. The backup lists the names to take, mounts the partition, remakes the backup
 * directory, then copies file by file while grep collects the matching manifest lines in a work
 * file, which becomes the backup's own manifest. The names are relative, so the working directory
 * must stay the update directory. A flag records whether this run made the mount; unmounting
 * consults it, so error paths can unmount without knowing how far the work got.
 */
#include "updater_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "updater_base.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char *kBackupDir = UPDT_ROOT_MOUNT "/.zarn/patch";
constexpr const char *kManifest = "checksum.zarn";
constexpr const char *kWorkFile = "/tmp/checksum.zarn.recover";

// The file list belongs to the updater's utilities and logs as one of them.
#define UTIL_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, "updater_util", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The manifest is left out here because the backup gets its own, built from grep's matches for the
// copied names.
constexpr const char *kExcluded[] = {
    "hda1.tgz",      "indexdb.txz", "zarnhdpack_img.txz",    "checksum.zarn", "Zarnova.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};
constexpr const char *kOnlyDirectory = "sas_fw_upgrade_tool";

// Whether this run mounted "/tmpRoot": only then does it unmount it.
bool gRootMountedHere = false;

constexpr int kToolOptions = 0xab; // keeps the working directory

bool Excluded(const char *name)
{
    for (const char *x : kExcluded)
        if (std::strcmp(name, x) == 0) return true;
    return false;
}

// File type of an entry without following links.
unsigned char EntryType(DIR *d, const struct dirent *e)
{
    // Some filesystems report DT_UNKNOWN, and just then is a stat call spent. A link ends up as
    // DT_LNK or DT_UNKNOWN, and the file list takes neither.
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};

// Appends grep's lines for name from the update directory's manifest to the
// work file. The name goes to grep as an argument, never through a shell.
int AppendManifestLines(const char *name, int out)
{
    // -e marks the next argument as the pattern, so a name starting with '-' is not read as an
    // option.
    FILE *grep = ZARNLIBCPopen("/bin/grep", "r", "-i", "-e", name, kManifest, static_cast<char *>(nullptr));
    if (!grep) return -1;
    bool write_failed = false;
    char buf[4096];
    size_t n;
    // Reading goes on after a failed write, so grep can finish and its status is not spoiled by a
    // closed pipe.
    while ((n = std::fread(buf, 1, sizeof buf, grep)) > 0) {
        size_t done = 0;
        while (!write_failed && done < n) {
            ssize_t w = ::write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) write_failed = true;
            else done += static_cast<size_t>(w);
        }
    }
    // grep exits 1 when no line matches, so a file the manifest does not mention makes the backup
    // fail. Its status outranks a write failure.
    int status = ZARNLIBCPclose(grep);
    if (status != 0) return status;
    return write_failed ? -1 : 0;
}

// The work file made afresh; a link planted in /tmp is not followed.
zarn::UniqueFd CreateWorkFile()
{
    ::unlink(kWorkFile);
    return zarn::UniqueFd(::open(kWorkFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644));
}


} // namespace

int UPDTRootMount(const char *device)
{
    int rc = ZARNLIBCExecl("/bin/mkdir", kToolOptions, "-p", UPDT_ROOT_MOUNT, static_cast<char *>(nullptr));
    if (rc != 0) {
        ZARN_LOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
        return rc;
    }
    FS_INFO *fs = nullptr;
    // A mount already there from the same device counts as success but does not set
    // gRootMountedHere, so UPDTUnmount will not take it down on that account.
    if (device && ZARNFSInfoGet(UPDT_ROOT_MOUNT, &fs) == 1 && fs && std::strcmp(fs->szDevice, device) == 0) {
        ZARN_LOG("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT);
        ZARNFSInfoFree(fs);
        return 0;
    }
    ZARNFSInfoFree(fs);
    rc = device && *device ? ZARNLIBCExecl("/bin/mount", kToolOptions, device, UPDT_ROOT_MOUNT, static_cast<char *>(nullptr))
                           : -1;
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
    // -R also unmounts whatever is mounted below path; a network install forces the unmount
    // instead.
    int rc = ZARNLIBCExecl("/bin/umount", kToolOptions, gUpdt.network_install ? "-f" : "-R", path,
                           static_cast<char *>(nullptr));
    // Cleared after success alone, so a later call can try a failed unmount again.
    if (root && rc == 0) gRootMountedHere = false;
    return rc;
}

int UPDTPatchFileList(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int capacity, int *count)
{
    if (!dir || !names || capacity <= 0 || !count) {
        UTIL_LOG("parameter cannot be NULL");
        return -1;
    }
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir));
    if (!d) {
        UTIL_LOG("failed to open %s directory", dir);
        return -5;
    }
    *count = 0;
    while (const struct dirent *e = ::readdir(d.get())) {
        const unsigned char type = EntryType(d.get(), e);
        const bool take = (type == DT_REG && !Excluded(e->d_name)) ||
                          (type == DT_DIR && std::strcmp(e->d_name, kOnlyDirectory) == 0);
        if (!take) continue;
        // Bytes used so far against capacity in bytes: with 32 slots, 8192 bytes, the 32nd name
        // passes at 31 * 256 = 7936 and a 33rd is refused at 8192. Names stored before the refusal
        // stay in place.
        if (static_cast<long>(*count) * UPDT_PATCH_NAME_SIZE >= capacity) {
            UTIL_LOG("not enough space for rgszPathInfo[][]");
            return -7;
        }
        std::snprintf(names[*count], UPDT_PATCH_NAME_SIZE, "%s", e->d_name);
        ++*count;
    }
    return 0;
}

int UPDTMigrationBackup(void)
{
    char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
    int count = 0;
    // More than 32 names to take fails the whole backup here, before the old one is touched.
    if (UPDTPatchFileList(".", names, sizeof names, &count) != 0) {
        ZARN_LOG("fail to get system patch file names");
        UPDTUnmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    char device[32] = "";
    if (ZARNDiskSysDevicePathGet(device, sizeof device) != 0 || UPDTRootMount(device) != 0) {
        ZARN_LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        UPDTUnmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    struct statfs sfs;
    if (::statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
        ZARN_LOG("failed to statfs %s", UPDT_ROOT_MOUNT);
        ZARN_LOG("not enough space for backup zarn image.");
        UPDTUnmount(UPDT_ROOT_MOUNT);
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
        // st_blocks counts 512-byte units whatever the filesystem's block size: 8 blocks are 4096
        // bytes. The old backup is still on disk at this point, so its space counts as used.
        space -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (space < 0) ZARN_LOG("not enough space.");

    int rc = ZARNLIBCExecl("/bin/rm", kToolOptions, "-rf", kBackupDir, static_cast<char *>(nullptr));
    if (rc != 0) ZARN_LOG("fail to clear zarn boot folder (%s). WEXITSTATUS()=%d", kBackupDir, rc);
    rc = ZARNLIBCExecl("/bin/mkdir", kToolOptions, "-p", "-m", "0755", kBackupDir, static_cast<char *>(nullptr));
    if (rc != 0) {
        ZARN_LOG("fail to create zarn boot folder (%s). WEXITSTATUS()=%d", kBackupDir, rc);
        ZARN_LOG("fail to make zarn boot folder (%s).", kBackupDir);
        UPDTUnmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    bool copied = true;
    zarn::UniqueFd work = CreateWorkFile();
    for (int i = 0; i < count && copied; ++i) {
        // "--": a name that starts with '-' is a file, not an option.
        rc = ZARNLIBCExecl("/bin/cp", kToolOptions, "-rf", "--", names[i], kBackupDir, static_cast<char *>(nullptr));
        if (rc != 0) {
            ZARN_LOG("fail to backup image files. file(%s), to path(%s)", names[i], kBackupDir);
            copied = false;
            break;
        }
        // Without a work file the first name already fails, since a backup without its checksums
        // is not accepted.
        rc = work ? AppendManifestLines(names[i], work.get()) : -1;
        if (rc != 0) {
            ZARN_LOG("failed to get checksum, file(%s), Error[%d]", names[i], rc);
            copied = false;
        }
    }
    // Closed before cp reads it; a write error first reported at close also fails the backup.
    if (work.close() != 0) copied = false;

    const std::string target = std::string(kBackupDir) + "/" + kManifest;
    // Runs even after a failed loop; copied stays false then, so the result is still -1.
    rc = ZARNLIBCExecl("/bin/cp", kToolOptions, "-af", kWorkFile, target.c_str(), static_cast<char *>(nullptr));
    if (rc != 0) {
        ZARN_LOG("failed to update recover patch checksum");
        copied = false;
    }

    // An empty file list counts as failure too, as nothing was backed up.
    if (count > 0 && copied) {
        ZARN_LOG("successfully backup image for System Migration in path (%s).", kBackupDir);
        UPDTUnmount(UPDT_ROOT_MOUNT);
        return 0;
    }
    ZARN_LOG("fail to back up image to %s", kBackupDir);
    UPDTUnmount(UPDT_ROOT_MOUNT);
    return -1;
}
