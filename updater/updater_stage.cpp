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
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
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
#include "zarn/fresh_file.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kArchive[] = UPDT_SYSTEM_ARCHIVE;
constexpr const char kExtracted[] = "ZarnUpgrade.tar";
constexpr const char kMoved[] = "ZarnUpgrade.tar.gz";
// The system archive on its way: on the volume until its manifest stands
// (then it takes kMoved), in the update directory on its way back after a
// failure (then it takes kArchive). Either is root's own file with the
// archive's record, and whole on its device once the source of its move is
// gone: a retry that finds one knows a run was moving the archive.
constexpr const char kMoving[] = "ZarnUpgrade.tar.gz.staging";
constexpr const char kReturning[] = UPDT_SYSTEM_ARCHIVE_RETURNING;
// The record of the archive on its way: cksum's CRC and size of it, taken
// before it moves. It is kept on the archive's own inode, in the trusted
// namespace that only root (CAP_SYS_ADMIN) may write, so no user can give a
// file one; it goes with a rename, a copy gets it on its own descriptor, and
// it is on the device with the file once the file is synced. A file
// system that keeps no such attributes (ramfs, vfat, exFAT) moves the
// archive without it.
constexpr const char kRecord[] = "trusted.zarn.archive";
// After a private name: the copy there until it is whole on its device.
// Only then does it take the private name, so that no private name ever
// holds a part of a copy, with or without a record.
constexpr const char kPart[] = ".part";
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

// Whatever stands at path (a link, a FIFO, a directory, another user's
// file, something left by an earlier run) is removed, never followed.
// false (logged) when it cannot be removed.
bool NameClear(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    const bool gone = S_ISDIR(st.st_mode) ? UPDTRunArgv({UPDT_TOOL_RM, "-rf", path.c_str()}, UPDT_RUN_AT_ROOT).ok()
                                          : ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!gone) ZARN_LOG("remove %s fail [%m]", path.c_str());
    return gone;
}

// A fresh file at a staged name: made exclusively beside it and put there in
// one step, whatever stands or is planted there meanwhile, never written
// through it. The volume's syncfs after staging keeps the names.
zarn::UniqueFd VolumeFileCreate(const std::string &path)
{
    return zarn::FreshFileOpen(path.c_str(), 0644, zarn::kFreshTakeName, ZARN_HERE);
}

// mv onto a staged name: cleared first, and -T so that a directory planted
// there is never moved into.
int VolumeMove(const std::string &source, const std::string &target)
{
    if (!NameClear(target)) return -1;
    return UPDTExecute({UPDT_TOOL_MV, "-fT", source.c_str(), target.c_str()});
}

// The staged form of an earlier update that this run does not stage goes,
// so that the volume holds no staged file that no manifest names. Only a
// file that stays fails; a directory another user planted is removed as
// far as it goes.
bool StaleRemove(const std::string &path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR) {
        (void)NameClear(path);
        return true;
    }
    ZARN_LOG("unlink %s fail [%m]", path.c_str());
    return false;
}

std::string DirOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// cksum's "CRC SIZE" of the file open at fd, read from that descriptor.
// false (logged) when it cannot be told.
bool FileSum(int fd, const std::string &path, std::string *sum)
{
    zarn::UniqueFd out(::memfd_create("archive-sum", MFD_CLOEXEC));
    char text[256];
    ssize_t n = -1;
    if (out && ::lseek(fd, 0, SEEK_SET) == 0 &&
        UPDTRunArgv({UPDT_TOOL_CKSUM, "-o", "3"}, {.in_fd = fd, .out_fd = out.get()}).ok())
        n = ::pread(out.get(), text, sizeof text - 1, 0);
    std::string crc, size;
    if (n > 0) {
        text[n] = '\0';
        std::istringstream fields(text);
        if (fields >> crc >> size) {
            *sum = crc + " " + size;
            return true;
        }
    }
    ZARN_LOG("Failed to calculate checksum of %s", path.c_str());
    return false;
}

// true also where the file system keeps no record at all: the file goes on
// without one.
bool RecordWrite(int fd, const std::string &record, const std::string &path)
{
    if (::fsetxattr(fd, kRecord, record.data(), record.size(), 0) == 0 || errno == EOPNOTSUPP) return true;
    ZARN_LOG("failed to record the archive on %s [%m]", path.c_str());
    return false;
}

bool RecordRead(int fd, std::string *record)
{
    char text[128];
    const ssize_t n = ::fgetxattr(fd, kRecord, text, sizeof text);
    if (n == 0) errno = ENODATA;
    if (n <= 0) return false;
    record->assign(text, static_cast<size_t>(n));
    return true;
}

// A file at a private name counts only as root's own regular file that
// nobody else may write, with one link.
zarn::UniqueFd RootsOwnFile(const std::string &path)
{
    return zarn::UniqueFd(ZARNLIBCTrustedFileOpenEx(path.c_str(), 0, ZARN_TRUST_OWNER_WRITE_ONLY, nullptr));
}

// A file at a private name that this updater can show it put there: root's
// own, with a record that its data match, or on a file system that keeps
// no records, where only a whole archive is ever put at a private name.
// Its cksum CRC and size to *record, when asked for. Invalid otherwise.
zarn::UniqueFd ShownFile(const std::string &path, std::string *record = nullptr)
{
    zarn::UniqueFd fd = RootsOwnFile(path);
    if (!fd) return {};
    std::string recorded, sum;
    const bool kept = RecordRead(fd.get(), &recorded);
    if (!kept && errno != EOPNOTSUPP) return {};
    // Without records an empty file there is the name a rename cut short
    // held for the archive, never the archive.
    struct stat st;
    if (!kept && (::fstat(fd.get(), &st) != 0 || st.st_size == 0)) return {};
    if (!FileSum(fd.get(), path, &sum) || (kept && sum != recorded)) return {};
    if (record) *record = sum;
    return fd;
}

// The archive's mode at its private names and staged: nobody else may
// write it, and it runs as nobody else.
mode_t ArchiveMode(mode_t mode)
{
    return mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

// The archive made root's own and writable by nobody else, on the
// descriptor checked, before it goes to a private name where only such a
// file is taken back: its descriptor, or invalid (logged).
zarn::UniqueFd RootsOwnArchive(const std::string &path, struct stat *st)
{
    zarn::UniqueFd fd = UPDTRegularFileOpen(path.c_str(), st);
    if (!fd) return fd;
    const mode_t mode = ArchiveMode(st->st_mode);
    if ((st->st_uid == 0 || ::fchown(fd.get(), 0, static_cast<gid_t>(-1)) == 0) &&
        ((st->st_mode & 07777) == mode || ::fchmod(fd.get(), mode) == 0))
        return fd;
    ZARN_LOG("failed to make %s root's own [%m]", path.c_str());
    return {};
}

// Moves the archive open at fd (from, of stat st) to the private name `to`
// with its record, where the file systems keep one. Within a file system
// it is renamed, the record on its inode synced first. Across file systems,
// or mounts of one (EXDEV), it is copied into root's fresh file taken at
// to's part name (kPart), through that file's descriptor (the name is never
// let go, whatever another user plants there), the record with it, with
// from's mode and times as mv keeps them; only once the copy is on its
// device does it take the name `to`, and only once that is on its device
// is from removed, and its directory synced. true with the archive at `to`
// and from gone; false (logged) with the archive still at from and no copy
// at `to`.
bool ArchiveMove(int fd, const struct stat &st, const std::string &from, const std::string &to,
                 const std::string &record)
{
    const std::string to_dir = DirOf(to);
    struct stat dir;
    if (::stat(to_dir.c_str(), &dir) != 0) {
        ZARN_LOG("failed to stat %s [%m]", to_dir.c_str());
        return false;
    }
    if (dir.st_dev == st.st_dev) {
        // The name is first root's fresh file, whatever stood there: only
        // root may replace it then, and nothing planted is swapped into
        // from's directory.
        if (!VolumeFileCreate(to)) {
            ZARN_LOG("failed to open %s [%m]", to.c_str());
            return false;
        }
        bool renamed = RecordWrite(fd, record, from);
        if (renamed && ::fsync(fd) != 0) {
            ZARN_LOG("failed to flush %s [%m]", from.c_str());
            renamed = false;
        }
        bool other_mount = false;
        if (renamed && ::rename(from.c_str(), to.c_str()) != 0) {
            other_mount = errno == EXDEV;
            if (!other_mount) ZARN_LOG("failed to rename %s to %s [%m]", from.c_str(), to.c_str());
            renamed = false;
        }
        if (renamed) {
            (void)UPDTSyncPath(to_dir.c_str());
            return true;
        }
        (void)NameClear(to);
        if (!other_mount) return false;
    }
    const std::string part = to + kPart;
    zarn::UniqueFd out = VolumeFileCreate(part);
    if (!out) {
        ZARN_LOG("failed to open %s [%m]", part.c_str());
        return false;
    }
    bool copied =
        RecordWrite(out.get(), record, part) && UPDTFileDataCopy(fd, st.st_size, out.get(), part.c_str()) == 0;
    if (copied) {
        // A file system without modes or times keeps its own.
        (void)::fchmod(out.get(), ArchiveMode(st.st_mode));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::futimens(out.get(), times);
    }
    if (copied && ::fsync(out.get()) != 0) {
        ZARN_LOG("failed to flush %s [%m]", part.c_str());
        copied = false;
    }
    out.reset();
    if (copied && zarn::TrustedNameTake(part.c_str(), to.c_str(), ZARN_HERE) < 0) {
        ZARN_LOG("failed to put %s at %s [%m]", part.c_str(), to.c_str());
        copied = false;
    }
    if (copied) copied = UPDTSyncPath(to_dir.c_str()) == 0;
    if (copied && ::unlink(from.c_str()) != 0) {
        ZARN_LOG("failed to remove %s [%m]", from.c_str());
        copied = false;
    }
    if (!copied) {
        (void)NameClear(part);
        (void)NameClear(to);
        return false;
    }
    (void)UPDTSyncPath(DirOf(from).c_str());
    return true;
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

// line (a manifest line) with its path field given as name: the line of
// the same file under that name. false for a line of other fields.
bool LineNamed(const char *line, const char *name, std::string *named)
{
    std::istringstream fields(line);
    std::string crc, size, path, size_plus_offset, sum, more;
    if (!(fields >> crc >> size >> path >> size_plus_offset >> sum) || fields >> more) return false;
    *named = crc + " " + size + " " + name + " " + size_plus_offset + " " + sum + "\n";
    return true;
}

// The manifest line of base (in the current directory) from its record,
// cksum's CRC and size of these very data: only the sample is read, not the
// whole file again. 0 or a checksum library code.
int RecordLineMake(const std::string &base, const std::string &record, char *line, size_t size)
{
    std::istringstream fields(record);
    std::string crc, bytes;
    if (!(fields >> crc >> bytes)) return ZARN_CKSUM_E_MISMATCH;
    std::int64_t offset = -1, sum = 0, fsize = 0;
    if (int rc = ZARNCksumSampleSum(base.c_str(), &offset, &sum, &fsize)) return rc;
    if (bytes != std::to_string(fsize)) return ZARN_CKSUM_E_MISMATCH;
    const int n = std::snprintf(line, size, "%s %s %s %lld %lld\n", crc.c_str(), bytes.c_str(), base.c_str(),
                                static_cast<long long>(fsize + offset), static_cast<long long>(sum));
    return n < 0 || static_cast<size_t>(n) >= size ? ZARN_E_BUFFER_SMALL : 0;
}

// The line of base, made by the checksum library as cksum prints it from
// the file's own directory (or from its record, when given), into
// "checksum.zarn" there, naming the file as `as`, the name it takes once
// the manifest stands: 0 or -1.
int WriteManifestLine(const std::string &dir, const std::string &base, const char *as, const std::string *record)
{
    if (!ZARNLIBCFileExist(base.c_str())) {
        ZARN_LOG("%s not exists!", base.c_str());
        return -1;
    }
    char line[1024];
    if (int rc = record ? RecordLineMake(base, *record, line, sizeof line)
                        : ZARNCksumLineMake(dir.c_str(), base.c_str(), line, sizeof line);
        rc != 0) {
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
    if (base == as) return WriteManifestText(dir, line);
    std::string named;
    if (!LineNamed(line, as, &named)) {
        ZARN_LOG("Failed to calculate checksum of %s", base.c_str());
        return -1;
    }
    return WriteManifestText(dir, named.c_str());
}

// The manifest of file, written from the file's own directory for the name
// `as` there; the run goes back to where it was whatever happened there.
int WriteManifest(const std::string &file, const char *as, const std::string *record = nullptr)
{
    const std::string dir = DirOf(file);
    const std::string base = file.substr(file.rfind('/') + 1);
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
    const int rc = WriteManifestLine(dir, base, as, record);
    if (::chdir(here.get()) != 0) {
        ZARN_LOG("Failed to chdir back to %s [%m]", here.get());
        return -1;
    }
    return rc;
}

// The archive at its private name on the volume goes back to the update
// directory, so that the update can be run again after its staging failed:
// through a private name there, so that "hda1.tgz" never stands as a part
// of a copy. false (logged) when it stays where it is.
bool PutBack(const UPDTRun &run)
{
    const std::string moving = OnVolume(run, kMoving);
    const std::string returning = UPDTInUpdateDir(run, kReturning);
    const std::string source = UPDTInUpdateDir(run, kArchive);
    struct stat st;
    zarn::UniqueFd fd = RootsOwnArchive(moving, &st);
    if (!fd || !NameClear(returning)) return false;
    // It keeps the record it came with; an archive staged without one gets
    // it now.
    std::string record;
    if (!RecordRead(fd.get(), &record) && !FileSum(fd.get(), moving, &record)) return false;
    if (!ArchiveMove(fd.get(), st, moving, returning, record)) return false;
    if (::rename(returning.c_str(), source.c_str()) != 0) {
        ZARN_LOG("failed to rename %s to %s [%m]", returning.c_str(), source.c_str());
        return false;
    }
    (void)UPDTSyncPath(run.facts.update_dir);
    return true;
}

// The staged archive, the only copy of it, goes back as PutBack puts it:
// first to its private name on the volume, whatever stands there.
void StagedPutBack(const UPDTRun &run)
{
    const std::string staged = OnVolume(run, kMoved);
    if (zarn::TrustedNameTake(staged.c_str(), OnVolume(run, kMoving).c_str(), ZARN_HERE) < 0) {
        ZARN_LOG("failed to move %s away [%m]", staged.c_str());
        return;
    }
    (void)PutBack(run);
}

// A put-back cut short left the archive at its private name in the update
// directory. It is taken only as a file this updater put there, and it is
// whole once the volume's private name holds no such file: then it takes
// the name "hda1.tgz"; anything else there, a part of a copy, or a copy of
// an archive the update directory holds again, is removed.
void ReturnedSettle(const UPDTRun &run)
{
    const std::string returning = UPDTInUpdateDir(run, kReturning);
    (void)NameClear(returning + kPart);
    if (!UPDTEntryExists(returning.c_str())) return;
    const std::string source = UPDTInUpdateDir(run, kArchive);
    const std::string moving = OnVolume(run, kMoving);
    ZARN_LOG("found %s", returning.c_str());
    if (!ShownFile(returning) || ShownFile(moving)) {
        (void)NameClear(returning);
        return;
    }
    if (UPDTEntryExists(source.c_str())) {
        // A file there wins; anything else is never taken over the archive.
        if (zarn::TrustedFileOpen(source.c_str(), ZARN_TRUST_ANY_OWNER))
            (void)NameClear(returning);
        else
            ZARN_LOG("%s is not a regular file: %s kept", source.c_str(), returning.c_str());
        return;
    }
    if (::rename(returning.c_str(), source.c_str()) != 0)
        ZARN_LOG("failed to rename %s to %s [%m]", returning.c_str(), source.c_str());
    else
        ZARN_LOG("%s is whole: taken as %s", returning.c_str(), source.c_str());
}

// The archive at its private name on the volume becomes the staged file:
// the extracted form of an earlier update goes, the manifest is written
// for the staged name from the file as it stands, and only then does the
// file take that name, in one step whatever stands there. A run cut short
// here leaves the archive at its private name or staged under its
// manifest. record: cksum's CRC and size of the very file there, when known.
// 0, or -1 (logged) with the archive at its private name.
int StageMoving(const UPDTRun &run, const std::string *record = nullptr)
{
    const char *volume = run.options.volume;
    const std::string moving = OnVolume(run, kMoving);
    const std::string staged = OnVolume(run, kMoved);
    if (!StaleRemove(OnVolume(run, kExtracted))) return -1;
    // The manifest may name the file only once the file is on the volume's
    // device.
    if (UPDTSyncFs(volume) != 0 || WriteManifest(moving, kMoved, record) != 0) return -1;
    if (zarn::TrustedNameTake(moving.c_str(), staged.c_str(), ZARN_HERE) < 0) {
        ZARN_LOG("failed to put %s at %s [%m]", moving.c_str(), staged.c_str());
        return -1;
    }
    ZARN_LOG("checksum of %s is written", staged.c_str());
    return 0;
}

// Moves the update directory's archive to its private name on the volume
// and stages it there. 0, or -1 (logged) with the archive back in the
// update directory, or still at its private name when it cannot go back.
int MoveToVolume(const UPDTRun &run, const std::string &source)
{
    const std::string moving = OnVolume(run, kMoving);
    ZARN_LOG("Move hda1.tgz to %s", kMoved);
    struct stat st;
    zarn::UniqueFd fd = RootsOwnArchive(source, &st);
    std::string record;
    if (!fd || !FileSum(fd.get(), source, &record) || !ArchiveMove(fd.get(), st, source, moving, record)) {
        ZARN_LOG("failed to move %s to %s", source.c_str(), moving.c_str());
        char text[1024];
        ZARN_LOG("UPDTExecute(%s) fail.",
                 UPDTArgvText({UPDT_TOOL_MV, "-f", source.c_str(), OnVolume(run, kMoved).c_str()}, text, sizeof text));
        return -1;
    }
    // Renamed, it is the file the record was taken of; a copy is read again.
    struct stat now;
    const bool renamed = ::lstat(moving.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    fd.reset();
    if (StageMoving(run, renamed ? &record : nullptr) == 0) return 0;
    ZARN_LOG("Failed to write checksum of %s under %s", OnVolume(run, kMoved).c_str(), run.options.volume);
    (void)PutBack(run);
    return -1;
}

// Extracts or moves the update directory's "hda1.tgz". 0, or -1 (logged);
// *moved when the staged file is the only copy of the archive.
int StageFromUpdateDir(const UPDTRun &run, const UPDTPatchInfo &archive, int extract, bool *moved)
{
    const char *volume = run.options.volume;
    const std::string source = UPDTInUpdateDir(run, kArchive);
    // Neither moved nor read unless it is a plain file.
    if (!UPDTRegularFileOpen(source.c_str())) return -1;
    // A copy that a run cut short left on the volume: the update
    // directory's archive wins.
    (void)NameClear(OnVolume(run, kMoving) + kPart);
    (void)NameClear(OnVolume(run, kMoving));
    if (!extract && !RoomToExtract(run, archive)) {
        if (MoveToVolume(run, source) != 0) return -1;
        *moved = true;
        return 0;
    }
    const std::string staged = OnVolume(run, kExtracted);
    if (!StaleRemove(OnVolume(run, kMoved)) || Extract(source, staged, archive.extractsize) != 0) return -1;
    // The manifest may name the staged file only once the file is on the
    // volume's device.
    if (UPDTSyncFs(volume) != 0 || WriteManifest(staged, kExtracted) != 0) {
        ZARN_LOG("Failed to write checksum of %s under %s", staged.c_str(), volume);
        return -1;
    }
    ZARN_LOG("checksum of %s is written", staged.c_str());
    return 0;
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

// A file at the staged name while neither the update directory nor the
// private name holds the archive, though the archive's manifest lists it:
// what an updater that moved the archive straight to the staged name left
// when it died before the manifest. The file is taken only as the
// archive's own line verifies it: that line, under the staged name,
// becomes the volume's manifest and the library checks the file by it,
// whatever manifest an earlier update left. A failure before the check
// puts it back. 0 or -1 (logged).
int AdoptMoved(const UPDTRun &run, const std::string &archive_line)
{
    const char *volume = run.options.volume;
    const std::string staged = OnVolume(run, kMoved);
    ZARN_LOG("no %s in %s though its manifest lists it: found %s, checking it by that line", kArchive,
             run.facts.update_dir, staged.c_str());
    std::string line;
    if (!LineNamed(archive_line.c_str(), kMoved, &line)) {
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
    if (StaleRemove(OnVolume(run, kExtracted)) && UPDTSyncFs(volume) == 0 &&
        WriteManifestText(volume, line.c_str()) == 0) {
        const int rc = ZARNCksumCheckDir(volume);
        if (rc == 0) {
            ZARN_LOG("checksum of %s is written", staged.c_str());
            return 0;
        }
        // Whatever the check stumbled on, the file is not shown to be the
        // archive: it is never put back to be staged as one.
        ZARN_LOG("%s is not the archive's %s [0x%04X]", staged.c_str(), kArchive, static_cast<unsigned>(rc));
        return -1;
    }
    // Not checked: it may be the only copy of the archive.
    StagedPutBack(run);
    return -1;
}

// Whether the archive's record (cksum's CRC and size of the file at the
// volume's private name) is that of the archive's line, when the archive's
// manifest has one; true without one. false (logged) for a file that is not
// shown to be the archive.
bool MovingMatches(const UPDTRun &run, const std::string &record)
{
    std::string listed;
    if (ArchiveListed(run, &listed) != Listed::kLine) return true;
    std::string crc, size, want_crc, want_size;
    std::istringstream got(record), want(listed);
    if (got >> crc >> size && want >> want_crc >> want_size && crc == want_crc && size == want_size) return true;
    ZARN_LOG("%s is not the archive's %s", OnVolume(run, kMoving).c_str(), kArchive);
    return false;
}

// No "hda1.tgz" in the update directory. The archive a run was staging
// stands at its private name on the volume: it is staged from there when
// the file is shown to be the archive this updater moved there (and, where
// the archive's manifest has a line, the one of that line). Anything else
// at the name is removed and the staging goes on as without it: nothing is
// staged for the system, unless the archive's manifest lists one that
// AdoptMoved finds. 0, or -1 (logged); *moved when the staged file is the
// only copy of the archive.
int StageLeftOnVolume(const UPDTRun &run, bool *moved)
{
    const char *volume = run.options.volume;
    const std::string moving = OnVolume(run, kMoving);
    // A part of a copy is never taken.
    (void)NameClear(moving + kPart);
    if (UPDTEntryExists(moving.c_str())) {
        ZARN_LOG("no %s in %s: found %s", kArchive, run.facts.update_dir, moving.c_str());
        std::string record;
        if (ShownFile(moving, &record) && MovingMatches(run, record)) {
            if (StageMoving(run, &record) == 0) {
                *moved = true;
                return 0;
            }
            ZARN_LOG("Failed to write checksum of %s under %s", OnVolume(run, kMoved).c_str(), volume);
            (void)PutBack(run);
            return -1;
        }
        // Nothing an update of ours left: only the name goes (a linked
        // file keeps its data under its other names).
        ZARN_LOG("%s is not the archive this updater moved there: removed", moving.c_str());
        (void)NameClear(moving);
    }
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
    if (AdoptMoved(run, line) == 0) {
        *moved = true;
        return 0;
    }
    ZARN_LOG("Failed to write checksum of %s under %s", OnVolume(run, kMoved).c_str(), volume);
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
    ReturnedSettle(run);
    bool moved = false; // the staged file is the only copy of the archive
    const std::string source = UPDTInUpdateDir(run, kArchive);
    const int rc = UPDTEntryExists(source.c_str()) ? StageFromUpdateDir(run, *archive, extract, &moved)
                                                   : StageLeftOnVolume(run, &moved);
    if (rc != 0) {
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
        if (moved) StagedPutBack(run);
        UPDTVolumeClean(run);
        return -1;
    }
    return 0;
}

void UPDTArchiveReturnedSettle(const UPDTRun &run) { ReturnedSettle(run); }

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
