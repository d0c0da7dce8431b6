// The system archive and its companions staged on the data volume under the
// fixed names the boot-time installer looks for.
#include "updater_stage.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_manifest.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_run.h"
#include "updater_seams.h"
#include "zarn/child.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char kArchive[] = UPDT_SYSTEM_ARCHIVE;
constexpr const char kExtracted[] = "ZarnUpgrade.tar";
constexpr const char kMoved[] = "ZarnUpgrade.tar.gz";
constexpr const char kPackages[] = "ZarnUpgradePackages";
constexpr const char kIndexdb[] = "ZarnUpgradeIndexdb.txz";
constexpr const char kHdpack[] = "ZarnUpgradeZarnhdpackImg.txz";
constexpr const char kSasTool[] = UPDT_SAS_TOOL;
constexpr long long kSpareKB = 10240;
constexpr int kNameMax = 255;
// The extraction's share of the post-action's progress.
constexpr double kExtractShare = 0.7;
constexpr int kCompanionsPercent = 70;

// Staged names, in the order they are removed.
constexpr const char *kStaged[] = {kExtracted, kMoved, kPackages, kIndexdb, kHdpack, kSasTool};

std::string OnVolume(const UPDTRun &run, const char *name)
{
    return std::string(run.options.volume) + "/" + name;
}

// Whatever stands at a staged name on the volume root (a link, a FIFO, a
// directory, another user's file, something left by an earlier run) is
// removed, never followed: the name is made fresh afterwards. false (logged)
// when it cannot be removed.
bool VolumeNameClear(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    const bool gone = S_ISDIR(st.st_mode) ? UPDTRunArgv({UPDT_TOOL_RM, "-rf", path.c_str()}, UPDT_RUN_AT_ROOT).ok()
                                          : ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!gone) ZARN_LOG("remove %s fail [%m]", path.c_str());
    return gone;
}

// A fresh file at a staged name: made exclusively beside it and renamed over
// it, never through what was planted there, a few rounds against a directory
// planted again. The volume's syncfs after staging keeps the names.
zarn::UniqueFd VolumeFileCreate(const std::string &path)
{
    for (int round = 0; round < 3; ++round) {
        if (!VolumeNameClear(path)) break;
        zarn::UniqueFd fd = UPDTFreshFileCreate(path.c_str());
        if (fd || errno != EISDIR) return fd;
    }
    return zarn::UniqueFd();
}

// mv onto a staged name: cleared first, and -T so that a directory planted
// there is never moved into.
int VolumeMove(const std::string &source, const std::string &target)
{
    if (!VolumeNameClear(target)) return -1;
    return UPDTExecute({UPDT_TOOL_MV, "-fT", source.c_str(), target.c_str()});
}

// Extract only when the volume keeps 10 MB spare beside the extracted parts.
bool RoomToExtract(const UPDTRun &run, const UPDTPatchInfo &a)
{
    const char *volume = run.options.volume;
    const long long total = UPDTSaturatingAdd(
        UPDTSaturatingAdd(UPDTSaturatingAdd(a.extractsize, a.packageextractsize), a.indexdbextractsize),
        a.zarnhdpackimgextractsize);
    if (total < 1) {
        ZARN_LOG("Bad parameters %lld", total);
        return false;
    }
    struct statfs fs;
    if (::statfs(volume, &fs) != 0) {
        ZARN_LOG("Failed to statfs %s [%m]", volume);
        return false;
    }
    const unsigned long long avail = static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail / 1024;
    const unsigned long long need = static_cast<unsigned long long>(total) + kSpareKB;
    if (avail >= need) return true;
    ZARN_LOG("Require %llu KB > free space %llu KB", need, avail);
    return false;
}

// The extraction's progress for a target of kb KB: 0 to 70, more when the
// archive understated its size; 0 when the archive gives no size.
int ExtractPercent(long long kb, long long extractsize)
{
    if (extractsize <= 0) return 0;
    return static_cast<int>(static_cast<double>(kb * 100 / extractsize) * kExtractShare);
}

// Decompresses the archive into target with xz in a child, reporting the
// target's growth once a second: 0, or -1.
int Extract(const std::string &source, const std::string &target, long long extractsize)
{
    ZARN_LOG("Decompress hda1.tgz to ZarnUpgrade.tar");
    // xz reads the archive from the descriptor checked here and writes into
    // one opened here; no shell sees the paths.
    zarn::UniqueFd in = UPDTRegularFileOpen(source.c_str());
    if (!in) return -1;
    zarn::UniqueFd out = VolumeFileCreate(target);
    if (!out) {
        ZARN_LOG("failed to open %s [%m]", target.c_str());
        return -1;
    }
    zarn::Child child = zarn::Child::Fork([&] {
        char text[1024];
        std::snprintf(text, sizeof text, UPDT_TOOL_XZ " -cd %s > %s", source.c_str(), target.c_str());
        const char *argv[] = {UPDT_TOOL_XZ, "-cd", nullptr};
        if (UPDTExecute(argv, {.in_fd = in.get(), .out_fd = out.get()}, text) == 0) return 0;
        ZARN_LOG("UPDTExecute(%s) fail.", text);
        return 1;
    });
    if (!child) {
        ZARN_LOG("ZARNLIBCProcFork fail" ZARN_ERR_FMT, ZARN_ERR_ARGS);
        return -1;
    }
    const pid_t pid = child.pid();
    out.reset();
    in.reset();
    // Readable once the child has ended, so the wait below ends with it.
    zarn::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    long long kb = 0;
    zarn::WaitStatus status;
    for (;;) {
        if (std::optional<zarn::WaitStatus> got = child.TryWait()) {
            status = *got;
            break;
        }
        struct stat st;
        if (::stat(target.c_str(), &st) == 0)
            kb = static_cast<long long>(st.st_size / 1024);
        else if (errno != ENOENT)
            ZARN_LOG("failed to stat %s, err=%m", target.c_str());
        UPDTProgressSet('C', ExtractPercent(kb, extractsize));
        // One record a second; the child's end cuts the wait short.
        if (ended) {
            struct pollfd p{ended.get(), POLLIN, 0};
            ::poll(&p, 1, 1000);
        } else {
            UPDTSleep(std::chrono::seconds(1));
        }
    }
    if (status.raw() == zarn::WaitStatus::kNoChild) {
        // Without the child's status the extraction cannot count as done.
        ZARN_LOG("failed to wait for the decompressor %d [%m]", static_cast<int>(pid));
        return -1;
    }
    return status.ok() ? 0 : -1;
}

// The manifest "checksum.zarn" in dir, made fresh with the one line: 0 or
// -1 (logged).
int WriteManifestText(const std::string &dir, const char *line)
{
    const std::string manifest = dir + "/" + UPDT_MANIFEST;
    zarn::UniqueFd fd = VolumeFileCreate(manifest);
    zarn::UniqueFile f(fd ? ::fdopen(fd.get(), "w") : nullptr);
    if (f) (void)fd.release();
    if (!f) {
        ZARN_LOG("Failed to open file %s", manifest.c_str());
        return -1;
    }
    const size_t n = std::strlen(line);
    bool ok = true;
    if (std::fwrite(line, 1, n, f.get()) != n) {
        ZARN_LOG("writing unequal bytes to file");
        ok = false;
    }
    if (std::fflush(f.get()) != 0) {
        ZARN_LOG("Failed to flush file: %m");
        ok = false;
    }
    if (::fsync(::fileno(f.get())) != 0) {
        ZARN_LOG("Failed to sync file: %m");
        ok = false;
    }
    if (f.close() != 0) {
        ZARN_LOG("Failed to close file: %m");
        ok = false;
    }
    if (!ok) {
        ZARN_LOG("Failed to write checksum file");
        return -1;
    }
    return 0;
}

// The staged file's line, made by the checksum library as cksum prints it
// from the file's own directory, into "checksum.zarn" there: 0 or -1.
int WriteManifestLine(const std::string &dir, const std::string &base)
{
    if (!ZARNLIBCFileExist(base.c_str())) {
        ZARN_LOG("%s not exists!", base.c_str());
        return -1;
    }
    char line[1024];
    if (int rc = ZARNCksumLineMake(dir.c_str(), base.c_str(), line, sizeof line); rc != 0) {
        if (rc == ZARN_CKSUM_E_TOOL) {
            ZARN_LOG("cksum popen failed!");
        } else if (rc == ZARN_E_BUFFER_SMALL) {
            ZARN_LOG("writing unequal bytes to file");
            ZARN_LOG("Failed to write checksum file");
        } else {
            ZARN_LOG("Failed to calculate checksum of %s", base.c_str());
        }
        return -1;
    }
    return WriteManifestText(dir, line);
}

// The manifest of the staged file, written from the file's own directory;
// the run goes back to where it was whatever happened there.
int WriteManifest(const std::string &staged)
{
    const size_t slash = staged.rfind('/');
    const std::string dir = slash == 0 ? "/" : staged.substr(0, slash);
    const std::string base = staged.substr(slash + 1);
    if (dir.size() > kNameMax || base.size() > kNameMax) return -1;
    zarn::UniqueMalloc<char> here(::getcwd(nullptr, 0));
    if (!here) {
        ZARN_LOG("Failed to getcwd [%m]");
        return -1;
    }
    if (::chdir(dir.c_str()) != 0) {
        ZARN_LOG("Failed to chdir [%m]");
        return -1;
    }
    const int rc = WriteManifestLine(dir, base);
    if (::chdir(here.get()) != 0) {
        ZARN_LOG("Failed to chdir back to %s [%m]", here.get());
        return -1;
    }
    if (rc == 0) ZARN_LOG("checksum of %s is written", staged.c_str());
    return rc;
}

// Moves the system archive back where it came from, so that the update can
// be run again after its staging failed.
void PutArchiveBack(const UPDTRun &run, const std::string &staged)
{
    const std::string source = UPDTInUpdateDir(run, kArchive);
    UPDTExecute({UPDT_TOOL_MV, "-f", staged.c_str(), source.c_str()});
}

// What the update directory's manifest says of the system archive.
enum class Listed {
    kLine,       // its line, in *line
    kNone,       // no line: an update without a system archive
    kUnreadable, // nothing can be told
};

Listed ArchiveListed(const UPDTRun &run, std::string *line)
{
    const std::string manifest = UPDTInUpdateDir(run, UPDT_MANIFEST);
    if (!UPDTEntryExists(manifest.c_str())) return Listed::kNone;
    zarn::UniqueFd in = UPDTRegularFileOpen(manifest.c_str());
    zarn::UniqueFd out(::memfd_create("archive-line", MFD_CLOEXEC));
    if (!in || !out) return Listed::kUnreadable;
    const UPDTWaitStatus scan(UPDTManifestTreeScan(in.get(), kArchive, out.get()));
    if (scan.exit_status() == 1) return Listed::kNone;
    if (!scan.ok()) return Listed::kUnreadable;
    std::string lines;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(out.get(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Listed::kUnreadable;
        if (n == 0) break;
        lines.append(buf, static_cast<size_t>(n));
        at += n;
    }
    // The scan also gives the lines of files below a directory of the name.
    std::istringstream picked(lines);
    for (std::string l; std::getline(picked, l);) {
        std::istringstream fields(l);
        std::string crc, size, path;
        if (fields >> crc >> size >> path && ::strcasecmp(path.c_str(), kArchive) == 0) {
            *line = l;
            return Listed::kLine;
        }
    }
    return Listed::kNone;
}

// A run that died between moving the system archive onto the volume and
// writing its manifest there left no "hda1.tgz" to stage. The moved file is
// taken only as the archive's own line verifies it: that line, under the
// staged name, becomes the volume's manifest and the library checks the
// file by it, whatever manifest an earlier update left. 0 or -1 (logged).
int AdoptMoved(const UPDTRun &run, const std::string &archive_line)
{
    const char *volume = run.options.volume;
    const std::string staged = OnVolume(run, kMoved);
    ZARN_LOG("no %s in %s though its manifest lists it: checking %s, moved by a run that died", kArchive,
             run.facts.update_dir, staged.c_str());
    std::istringstream fields(archive_line);
    std::string crc, size, path, size_plus_offset, sum;
    if (!(fields >> crc >> size >> path >> size_plus_offset >> sum)) {
        ZARN_LOG("malformed line of %s in its manifest", kArchive);
        return -1;
    }
    if (!UPDTEntryExists(staged.c_str())) {
        ZARN_LOG("%s not exists!", staged.c_str());
        return -1;
    }
    // Neither a link nor anything but a plain file is taken.
    if (!UPDTRegularFileOpen(staged.c_str())) return -1;
    // As for a file moved now: on the device before a manifest names it.
    if (UPDTSyncFs(volume) != 0) return -1;
    const std::string line = crc + " " + size + " " + kMoved + " " + size_plus_offset + " " + sum + "\n";
    if (WriteManifestText(volume, line.c_str()) != 0) return -1;
    if (const int rc = ZARNCksumCheckDir(volume); rc != 0) {
        ZARN_LOG("%s is not the archive's %s [0x%04X]", staged.c_str(), kArchive, static_cast<unsigned>(rc));
        return -1;
    }
    ZARN_LOG("checksum of %s is written", staged.c_str());
    return 0;
}

// No "hda1.tgz" in the update directory: nothing to stage for the system
// unless its manifest lists one, which a dead run then moved. 0 or -1.
int StageMovedBefore(const UPDTRun &run)
{
    std::string line;
    switch (ArchiveListed(run, &line)) {
    case Listed::kNone:
        return 0;
    case Listed::kUnreadable:
        ZARN_LOG("cannot tell from the manifest of %s whether %s was staged", run.facts.update_dir, kArchive);
        return -1;
    case Listed::kLine:
        break;
    }
    if (AdoptMoved(run, line) == 0) return 0;
    ZARN_LOG("Failed to write checksum of %s under %s", OnVolume(run, kMoved).c_str(), run.options.volume);
    return -1;
}

void MoveCompanion(const UPDTRun &run, const char *from, const char *to)
{
    const char *volume = run.options.volume;
    const std::string source = UPDTInUpdateDir(run, from);
    if (!UPDTEntryExists(source.c_str())) return;
    const std::string target = OnVolume(run, to);
    if (VolumeMove(source, target) == 0) return;
    // Each companion has its own message.
    if (std::strcmp(from, UPDT_PACKAGES_DIR) == 0)
        ZARN_LOG("mv packages to %s/ZarnUpgradePackages fail.", volume);
    else if (std::strcmp(from, UPDT_INDEXDB_ARCHIVE) == 0)
        ZARN_LOG("mv indexdb.txz to %s/ZarnUpgradeIndexdb.txz fail.", volume);
    else
        ZARN_LOG("mv zarnhdpack_img.txz to %s/ZarnUpgradeZarnhdpackImg.txz fail.", volume);
}

void MoveSasTool(const UPDTRun &run)
{
    const std::string source = UPDTInUpdateDir(run, kSasTool);
    if (!UPDTEntryExists(source.c_str())) return;
    const std::string target = OnVolume(run, kSasTool);
    if (VolumeMove(source, target) != 0) {
        char text[1024];
        ZARN_LOG("%s fail.", UPDTArgvText({UPDT_TOOL_MV, "-fT", source.c_str(), target.c_str()}, text, sizeof text));
    }
}

} // namespace

int UPDTArchiveStage(const UPDTRun &run, const UPDTPatchInfo *archive, int extract)
{
    const char *volume = run.options.volume;
    if (!archive) {
        UPDTVolumeClean(run);
        return -1;
    }
    const std::string source = UPDTInUpdateDir(run, kArchive);
    if (UPDTEntryExists(source.c_str())) {
        // Neither moved nor read unless it is a plain file.
        if (!UPDTRegularFileOpen(source.c_str())) {
            UPDTVolumeClean(run);
            return -1;
        }
        const bool extracting = extract || RoomToExtract(run, *archive);
        std::string staged;
        if (!extracting) {
            staged = OnVolume(run, kMoved);
            ZARN_LOG("Move hda1.tgz to %s", kMoved);
            if (VolumeMove(source, staged) != 0) {
                char text[1024];
                ZARN_LOG("UPDTExecute(%s) fail.",
                         UPDTArgvText({UPDT_TOOL_MV, "-fT", source.c_str(), staged.c_str()}, text, sizeof text));
                UPDTVolumeClean(run);
                return -1;
            }
        } else {
            staged = OnVolume(run, kExtracted);
            if (Extract(source, staged, static_cast<long long>(archive->extractsize)) != 0) {
                UPDTVolumeClean(run);
                return -1;
            }
        }
        // The manifest may name the staged file only once the file is on the
        // volume's device.
        if (UPDTSyncFs(volume) != 0 || WriteManifest(staged) != 0) {
            ZARN_LOG("Failed to write checksum of %s under %s", staged.c_str(), volume);
            if (!extracting) PutArchiveBack(run, staged);
            UPDTVolumeClean(run);
            return -1;
        }
    } else if (StageMovedBefore(run) != 0) {
        UPDTVolumeClean(run);
        return -1;
    }

    UPDTProgressSet('C', kCompanionsPercent);
    MoveCompanion(run, UPDT_PACKAGES_DIR, kPackages);
    MoveCompanion(run, UPDT_INDEXDB_ARCHIVE, kIndexdb);
    MoveCompanion(run, UPDT_HDPACK_ARCHIVE, kHdpack);
    MoveSasTool(run);
    // Staged means on the device: the boot partition already holds the new
    // kernel that will look for these files.
    if (UPDTSyncFs(volume) != 0) {
        UPDTVolumeClean(run);
        return -1;
    }
    return 0;
}

int UPDTVolumeClean(const UPDTRun &run)
{
    for (const char *name : kStaged) {
        const std::string path = OnVolume(run, name);
        if (!UPDTEntryExists(path.c_str())) continue;
        if (name == kPackages || name == kSasTool) {
            if (!UPDTRunArgv({UPDT_TOOL_RM, "-rf", path.c_str()}, UPDT_RUN_AT_ROOT).ok())
                ZARN_LOG("remove %s fail [%m]", path.c_str());
        } else if (::unlink(path.c_str()) != 0) {
            ZARN_LOG("unlink %s fail [%m]", path.c_str());
        }
    }
    return 0;
}
