/*
 * Decides which flash partitions take a new image and which keep their content, then backs up,
 * repartitions, writes or restores them with dd. The init functions combine the current layout
 * (plan) with the files in the update directory into one shared row table, and set
 * gEraseBlockSize, on which the block counts rest. The patch step moves blocks from partitions
 * with room to those without, and uses the backups for partitions it must rewrite without a new
 * image. The device table must be set before names are looked up, and the backup made before a
 * patch or rollback that reads it.
 */
#include "updater_mtd.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/boot.h"
#include "zarn/log.h"
#include "zarn/owners.h"

// Zero until one of the two init functions sets it; until then Blocks() gives 0 for any length,
// and so every balance would look even.
uint32_t gEraseBlockSize = 0;
// Bytes handled by both the copy and the verify walk. When a file is copied and then verified it
// counts twice, so the total must allow for both passes or the percentage runs past 100.
int64_t gUpdtMtdBytesDone = 0;
int64_t gUpdtMtdBytesTotal = 0;

namespace {

// Borrowed, not copied: the array given to UPDTMtdDeviceTableSet must outlive the lookups.
const UPDTMtdDevice *gDevices = nullptr;
int gDeviceCount = 0;

// Partitions that neither give up blocks nor get a new start or size when the layout is adjusted.
// Names are compared without regard to case.
const char *const kReserved[] = {"vendor", "RedBoot Config", "FIS directory"};

// Rounds up to whole erase blocks, since a block that is partly used is still taken: with
// 65536-byte blocks, 65537 bytes need 2 and 0 bytes need 0.
int Blocks(uint64_t length)
{
    if (gEraseBlockSize == 0) return 0;
    return static_cast<int>((length + gEraseBlockSize - 1) / gEraseBlockSize);
}

// Maps the byte count onto the 60 to 100 part of the progress scale: half of the total done
// reports 80. With no total set nothing is reported, which also avoids a division by zero.
void ProgressAdd(int64_t bytes)
{
    gUpdtMtdBytesDone += bytes;
    if (gUpdtMtdBytesTotal > 0)
        UPDTProgressSet('P', static_cast<int>(60 + 40 * gUpdtMtdBytesDone / gUpdtMtdBytesTotal));
}

// Reads up to size bytes, short only at the end of the file: the count or -1.
ssize_t ReadFull(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buf + done, size - done);
        // An interrupted read is repeated at the same offset; the bytes gathered so far stay
        // counted.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Goes on after short writes until all bytes are out. A write that returns 0 counts as a failure,
// because retrying it could loop forever.
bool WriteFull(int fd, const char *buf, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// True for whatever stat finds, a directory included; a path that cannot be examined counts as
// absent. WritesFit does the stricter check for a regular file.
bool Exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// dd of one file onto another, as an argument vector: 0 or -1 (logged).
int Dd(const std::string &from, const std::string &to)
{
    const std::string in = "if=" + from, out = "of=" + to;
    return UPDTExecute({UPDT_TOOL_DD, in.c_str(), out.c_str(), "bs=16384"});
}

// Must stay equal to the "bs=16384" given to dd: DdAtMost's count is worked out in this unit, and
// a different bs would move the point where the restore stops.
constexpr uint32_t kDdBlock = 16384;

// The same, at most blocks blocks of kDdBlock bytes: a partition backup into a
// partition that may have shrunk.
int DdAtMost(const std::string &from, const std::string &to, int blocks)
{
    const std::string in = "if=" + from, out = "of=" + to, count = "count=" + std::to_string(blocks);
    return UPDTExecute({UPDT_TOOL_DD, in.c_str(), out.c_str(), "bs=16384", count.c_str()});
}

// The row's index is the device's number, so rows and plan must be in the order of the partitions
// on the flash wherever this is used.
std::string MtdDevice(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

// The one place that names a backup, so the file UPDTBackupOldPartition writes is the one
// RowSource and the rollback read. It is keyed by the partition's name in plan, not by the image's
// file name.
std::string BackupFile(const UPDTRun &run, const char *name)
{
    return std::string(run.facts.update_dir) + "/" UPDT_MTD_BACKUP_DIR "/mtd_" + name;
}

// fmt has to take exactly these eight values in this order: two strings, two 32-bit numbers, an
// unsigned long, then three ints.
void LogRow(const char *fmt, const UPDTImageRow &row)
{
    ZARN_LOG_RAW(LOG_ERR, fmt, row.boot_name, row.update_name, row.start, row.part_size, static_cast<unsigned long>(row.size),
                 Blocks(static_cast<uint64_t>(row.size)), row.balance, row.exists);
}

// The row of a partition that keeps its content. exists = 0 marks it as needing no write, though
// ErrUPDTAdjustPartitionSize may set it later. balance is the spare room: a partition of 10 blocks
// holding 7.5 blocks of data has 10 - 8 = 2 to give.
void FillFromRecord(UPDTImageRow &row, const UPDTMtdPartition &rec)
{
    row.start = rec.start;
    row.part_size = rec.size;
    row.size = rec.datalen;
    row.exists = 0;
    row.adjust = 0;
    row.balance = Blocks(rec.size) - Blocks(rec.datalen);
}

// The row of a partition that gets a new image. balance turns negative when the image is too
// large: 10 blocks of image for an 8-block partition give -2, and that is what makes the patch
// step repartition.
void FillFromFile(UPDTImageRow &row, const UPDTMtdPartition &rec, int64_t size)
{
    row.start = rec.start;
    row.part_size = rec.size;
    row.size = size;
    row.adjust = 0;
    row.exists = 1;
    row.balance = Blocks(rec.size) - Blocks(static_cast<uint64_t>(size));
}

// Whether the package's boot loader differs from the one on the flash: 1
// write it, 0 skip it. Only a failed copy to compare with writes it; when a
// checksum or the padding cannot be made, the boot loader is left alone.
int RedBootDiffers(const char *file)
{
    char dev_crc[32] = "", dev_size[32] = "";
    if (UPDTFileCksum(UPDT_MTD_MSYS_DEVICE, dev_crc, dev_size) != 0) return 0;
    // The padding below goes onto a work copy, so the package's own file stays as it was
    // delivered.
    const std::string tmp = UPDTWorkFile("imgbuff.tmp");
    if (tmp.empty()) return 0;
    // Set up before the copy starts, so a partial copy is removed too, on every return path.
    zarn::Cleanup gone = [&] { unlink(tmp.c_str()); };
    const int raw = UPDTRunArgv({UPDT_TOOL_CP, file, tmp.c_str()}).raw();
    if (raw != 0) {
        ZARN_LOG("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", file,
                 UPDTWaitStatus(raw).exit_status());
        return 1;
    }
    {
        zarn::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            ZARN_LOG("fail to open %s", tmp.c_str());
            return 0;
        }
        struct stat st{};
        const long long want = std::strtoll(dev_size, nullptr, 10);
        if (fstat(fd.get(), &st) != 0) return 0;
        std::vector<char> ff(4096, '\xff');
        // The device's checksum covers the whole partition, so a shorter image is filled up to
        // that length with 0xff, the value of erased flash. For a 100000-byte image and a
        // 131072-byte device that is 31072 bytes: seven chunks of 4096 and one of 2400. An image
        // already as long or longer gets no padding.
        for (long long have = st.st_size; have < want;) {
            const size_t n = static_cast<size_t>(std::min<long long>(want - have, static_cast<long long>(ff.size())));
            if (!WriteFull(fd.get(), ff.data(), n)) {
                ZARN_LOG("fail to open %s", tmp.c_str());
                return 0;
            }
            have += static_cast<long long>(n);
        }
    }
    char img_crc[32] = "", img_size[32] = "";
    if (UPDTFileCksum(tmp.c_str(), img_crc, img_size) != 0) return 0;
    return std::strcmp(dev_crc, img_crc) != 0 ? 1 : 0;
}

// The walk of the copy and the verify; b is null for the copy's target.
int Walk(const char *fn, const char *src, const char *dst, int64_t expected, int64_t block, bool verify)
{
    // An expected size of zero is refused as well, so an empty image is an error and not a copy
    // that trivially succeeds.
    if (!src || !dst || expected <= 0 || block <= 0) return -1;
    zarn::UniqueFd in(open(src, O_RDONLY | O_CLOEXEC));
    if (!in) {
        ZARN_LOG_FOR(fn, "open [%s] error: (%d) %s.", src, errno, strerror(errno));
        return -1;
    }
    // Opened without O_CREAT or O_TRUNC: the target must already exist, as a device node does, and
    // what lies beyond the copied bytes stays as it was.
    zarn::UniqueFd out(open(dst, (verify ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!out) {
        ZARN_LOG_FOR(fn, "open [%s] error: (%d) %s.", dst, errno, strerror(errno));
        return -1;
    }
    std::vector<char> a, b;
    // The block size comes from the caller, so a buffer that cannot be allocated becomes an
    // ordinary -1 and no exception leaves the function.
    try {
        a.resize(static_cast<size_t>(block));
        if (verify) b.resize(static_cast<size_t>(block));
    } catch (const std::exception &) {
        ZARN_LOG_FOR(fn, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(block), ENOMEM, strerror(ENOMEM));
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ReadFull(in.get(), a.data(), a.size());
        if (n < 0) {
            ZARN_LOG_FOR(fn, "read file [%s] error: (%d) %s.", src, errno, strerror(errno));
            return -1;
        }
        if (n == 0) break;
        if (verify) {
            // Asks only for as many bytes as the source gave, since the last block may be short.
            // The target may therefore be longer than the source, as a partition usually is; its
            // remaining bytes are not compared.
            const ssize_t m = ReadFull(out.get(), b.data(), static_cast<size_t>(n));
            if (m != n) {
                ZARN_LOG_FOR(fn, "read file [%s] error: (%d) %s.", dst, errno, strerror(errno));
                return -1;
            }
            // The offset named is the bytes verified so far (the blocks
            // before the one that differs), written in hex after its "0x".
            if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) {
                ZARN_LOG_FOR(fn, "compare file [%s] vs [%s] error at offset 0x%" PRIx64, src, dst,
                             static_cast<uint64_t>(total));
                return -1;
            }
        } else if (!WriteFull(out.get(), a.data(), static_cast<size_t>(n))) {
            ZARN_LOG_FOR(fn, "write file [%s] error: (%d) %s.", dst, errno, strerror(errno));
            return -1;
        }
        total += n;
        // Runs for each block of either pass, so the progress moves during a long copy as well as
        // during its verify.
        ProgressAdd(n);
    }
    // Known only once the source has been read to its end, so on a copy the target has already
    // been written when this fails. A source longer than expected fails just like a shorter one.
    if (total != expected) {
        // A copy or a check of a part of the image is no copy or check.
        ZARN_LOG_FOR(fn, "read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", src, static_cast<long>(total),
                     static_cast<long>(expected), errno, strerror(errno));
        return -1;
    }
    return 0;
}

// Formats "/dev/mtd0" and partitions it with the blocks of each size.
int Reformat(const char *fn, const uint64_t *sizes, int count)
{
    // sizes are bytes and become whole erase blocks here. Partitions past count stay at 0 blocks,
    // because UPDTMSysFormat wants the full set of entries.
    int blocks[UPDT_MTD_MSYS_PARTS] = {};
    for (int i = 0; i < count && i < UPDT_MTD_MSYS_PARTS; ++i) blocks[i] = Blocks(sizes[i]);
    if (UPDTMSysFormat(blocks, UPDT_MTD_MSYS_PARTS) != 0) {
        ZARN_LOG_FN(fn, "fail to resize");
        return -1;
    }
    return 0;
}

// What row i gets written from: its new image, or the backup of its
// partition.
std::string RowSource(const UPDTRun &run, const UPDTImageRow &row, const UPDTMtdPartition &rec, bool *backup)
{
    // Goes by the presence of the file and not by row.exists, because a row that was only moved or
    // resized also has exists set but has no new image.
    std::string from = UPDTInUpdateDir(run, row.update_name);
    *backup = !Exists(from);
    return *backup ? BackupFile(run, rec.name) : from;
}

// Every row to be written has its source, and what it holds fits the
// partition it goes to: checked before the flash is formatted.
bool WritesFit(const UPDTRun &run, const char *fn, const UPDTImageRow *rows, const UPDTMtdPartition *plan, int n, bool formatted)
{
    for (int i = 0; i < n; ++i) {
        // Without a format a row that is not to be written keeps its flash content and needs no
        // source. After a format nothing is left on the flash, so each row is checked.
        if (!formatted && rows[i].exists == 0) continue;
        bool backup = false;
        const std::string from = RowSource(run, rows[i], plan[i], &backup);
        struct stat st{};
        // A backup is a dump of the whole old partition, so its data length counts and not its
        // file size: 7 blocks of data from a 10-block partition still fit in 8. The backup file
        // must hold at least that much data, or it is too short to restore from.
        const uint64_t content = backup ? plan[i].datalen : static_cast<uint64_t>(rows[i].size);
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || content > rows[i].part_size ||
            (backup && static_cast<uint64_t>(st.st_size) < content)) {
            ZARN_LOG_FN(fn, "[%s] does not fit partition %d (%u bytes)", from.c_str(), i, rows[i].part_size);
            return false;
        }
    }
    return true;
}

} // namespace

// Hands every caller the same table, filled from the built-in one on the first call only. What the
// init functions and the resizing write into the rows is thus what UPDTMSysDoPatch reads later.
UPDTImageRow *UPDTMtdImages()
{
    static UPDTImageRow rows[UPDT_IMAGE_ROWS];
    static const bool filled = (UPDTImageTableCopy(rows), true);
    (void)filled;
    return rows;
}

// Keeps the caller's pointer. A null table leaves no rows, and count is held between 0 and
// UPDT_MTD_DEVICE_ROWS, so the lookup loop needs no checks of its own.
void UPDTMtdDeviceTableSet(const UPDTMtdDevice *rows, int count)
{
    gDevices = rows;
    gDeviceCount = rows ? std::clamp(count, 0, static_cast<int>(UPDT_MTD_DEVICE_ROWS)) : 0;
}

// Returns the device path of the first row whose name matches without regard to case; rows with no
// name are passed over. The string belongs to the table and is not to be freed.
const char *SzUPDTGetDeviceByName(const char *name)
{
    if (!name) {
        ZARN_LOG_FN("SzUPDTGetDeviceByName", "parameter error");
        return nullptr;
    }
    for (int i = 0; i < gDeviceCount; ++i)
        if (gDevices[i].name && strcasecmp(gDevices[i].name, name) == 0) return gDevices[i].device;
    ZARN_LOG_FN("SzUPDTGetDeviceByName", "unknown partition name [%s]", name);
    return nullptr;
}

// Gives the index into plan, or -1. The comparison stops at the size of the name field, so a name
// that fills it without a terminator is not read past its end.
int GetIdxByName(const char *name, const UPDTMtdPartition *plan, int count)
{
    if (!name || !plan) {
        ZARN_LOG_FN("GetIdxByName", "parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (strncasecmp(plan[i].name, name, sizeof plan[i].name) == 0) return i;
    ZARN_LOG_FN("GetIdxByName", "unknown partition name [%s]", name);
    return -1;
}

// A null name counts as not reserved.
int UPDTPartitionIsReserved(const char *name)
{
    if (!name) return 0;
    for (const char *r : kReserved)
        if (strcasecmp(r, name) == 0) return 1;
    return 0;
}

// Runs cksum on the file and splits its answer into the checksum and the byte count, both as text.
// crc and size must each have room for 32 bytes, because whole 32-byte buffers are copied out;
// they are written only on success.
int UPDTFileCksum(const char *file, char *crc, char *size)
{
    if (!file || !crc || !size || std::strlen(file) > 255) {
        ZARN_LOG("Fail to get checksum of %s\n", file ? file : "(null)");
        return -1;
    }
    // The file goes to cksum as an argument, never through a shell.
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
        ZARN_LOG("Fail to get checksum of %s\n", file);
        return -1;
    }
    zarn::UniqueFd rd(pipe_fd[0]);
    // The write end lives in the inner scope so that it is closed before the read below. If this
    // process still held it open, ReadFull would wait for an end of file that never comes.
    int raw;
    {
        zarn::UniqueFd wr(pipe_fd[1]);
        raw = UPDTRunArgv({UPDT_TOOL_CKSUM, file}, {.out_fd = wr.get()}).raw();
    }
    char out[512] = "";
    const ssize_t n = ReadFull(rd.get(), out, sizeof out - 1);
    if (raw != 0 || n <= 0) {
        ZARN_LOG("Fail to get checksum of %s\n", file);
        return -1;
    }
    out[n] = '\0';
    char w1[32] = "", w2[32] = "";
    // The first word is the checksum and the second the size: "1234567 131072 /dev/mtd0" gives
    // "1234567" and "131072". The width of 31 leaves room for the terminator.
    if (std::sscanf(out, "%31s", w1) != 1) {
        ZARN_LOG("Fail to get checksum, err=%m");
        return -1;
    }
    if (std::sscanf(out, "%*s %31s", w2) != 1) {
        ZARN_LOG("Fail to get file size, err=%m");
        return -1;
    }
    std::memcpy(crc, w1, sizeof w1);
    std::memcpy(size, w2, sizeof w2);
    return 0;
}

// Writes src over an existing dst in steps of block bytes; 0 only when exactly expected bytes were
// copied.
int UPDTCopyFile(const char *src, const char *dst, int64_t expected, int64_t block)
{
    return Walk("UPDTCopyFile", src, dst, expected, block, false);
}

// a is the reference: its length decides how far b is compared, and it must be exactly expected
// bytes long.
int UPDTVerifyFile(const char *a, const char *b, int64_t expected, int64_t block)
{
    return Walk("UPDTVerifyFile", a, b, expected, block, true);
}

// Fills the rows for a flash described by a FIS directory. Rows and plan may be in different
// orders here, so each row finds its partition by name, and one name that is missing from plan
// fails the whole step.
int UPDTInitPatchInfo(const UPDTRun &run, UPDTMtdPartition *plan, int count)
{
    static const char *const fn = "UPDTInitPatchInfo";
    if (!plan || count < 1) {
        ZARN_LOG_FN(fn, "parameter error ");
        return -1;
    }
    mtd_info_user info{};
    const char *dev = SzUPDTGetDeviceByName("FIS directory");
    if (!dev || ZARNMTDGetDeviceInfo(dev, &info, sizeof info) != 0) {
        ZARN_LOG_FN(fn, "fail to get device info");
        return -1;
    }
    // The erase size of the FIS directory's device is used for all partitions.
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        ZARN_LOG_FN(fn, "gEraseBlockSize == 0");
        return -1;
    }
    const int fis = GetIdxByName("FIS directory", plan, count);
    const int boot = GetIdxByName("RedBoot", plan, count);
    const unsigned long fis_start = fis >= 0 ? plan[fis].start : 0, fis_size = fis >= 0 ? plan[fis].size : 0;
    const unsigned long boot_start = boot >= 0 ? plan[boot].start : 0;
    // A partition that was not found has size 0 and is caught here too. The FIS directory must lie
    // above the boot loader, or the unsigned subtraction below would wrap.
    if (fis_size == 0 || fis_start <= boot_start) {
        ZARN_LOG_FN(fn, "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", fis_start, boot_start, fis_size);
        ZARN_LOG_FN(fn, "flashsize == 0");
        return -1;
    }
    // The span from the start of the boot loader to the end of the FIS directory: with starts 0
    // and 0x7E0000 and a directory of 0x20000 bytes it is 0x800000, or 64 blocks of 0x20000.
    const uint32_t flash = static_cast<uint32_t>(fis_start + fis_size - boot_start);
    if (flash == 0) {
        ZARN_LOG_FN(fn, "flashsize == 0");
        return -1;
    }
    ZARN_LOG_RAW(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flash, gEraseBlockSize);
    UPDTImageRow *rows = UPDTMtdImages();
    int total = 0;
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) {
        UPDTImageRow &row = rows[i];
        const int idx = GetIdxByName(row.boot_name, plan, count);
        if (idx < 0) {
            ZARN_LOG_FN(fn, "get idx of partition %d [%s] fail", i, row.boot_name);
            return -1;
        }
        const std::string file = UPDTInUpdateDir(run, row.update_name);
        struct stat st{};
        bool write = stat(file.c_str(), &st) == 0;
        if (!write) {
            ZARN_LOG_FN(fn, "file [%s] not included in the patch package ", file.c_str());
        } else if (std::strcmp(row.update_name, "RedBoot.msys") == 0 && RedBootDiffers(file.c_str()) == 0) {
            ZARN_LOG("Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                     file.c_str());
            write = false;
        }
        if (write) {
            FillFromFile(row, plan[idx], st.st_size);
            total += Blocks(static_cast<uint64_t>(st.st_size));
        } else {
            FillFromRecord(row, plan[idx]);
        }
        LogRow("PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%08X] datalen=[0x%08lX] nblock[%d] balance[%d] "
               "fneedupdate[%d]",
               row);
    }
    // total holds only the images to be written; partitions that keep their content were not
    // added.
    if (static_cast<uint32_t>(total) > flash / gEraseBlockSize) {
        ZARN_LOG_FN(fn, "the binary size exceeds flash size limit(total = %d)", total);
        return -1;
    }
    return 0;
}

// Fills the rows for the device with a fixed block size. Row i is paired with plan[i] by position,
// not by name, which holds for a plan made by UPDTMSysGetPartitionInfo, as that takes its names
// from the same rows.
int UPDTMSysInitPatchInfo(const UPDTRun &run, UPDTMtdPartition *plan, int count)
{
    static const char *const fn = "UPDTMSysInitPatchInfo";
    if (!plan || count < 1) {
        ZARN_LOG_FN(fn, "parameter error ");
        return -1;
    }
    gEraseBlockSize = UPDT_MTD_MSYS_BLOCK;
    ZARN_LOG_RAW(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MTD_MSYS_UNITS,
                 UPDT_MTD_MSYS_BLOCK);
    UPDTImageRow *rows = UPDTMtdImages();
    int total = 0;
    for (int i = 0; i < UPDT_IMAGE_ROWS && i < count; ++i) {
        UPDTImageRow &row = rows[i];
        const std::string file = UPDTInUpdateDir(run, row.update_name);
        struct stat st{};
        if (stat(file.c_str(), &st) == 0) {
            FillFromFile(row, plan[i], st.st_size);
        } else {
            ZARN_LOG_FN(fn, "file [%s] not included in the patch package ", file.c_str());
            FillFromRecord(row, plan[i]);
        }
        // Kept data counts as well as new images: a repartition formats the whole device, and then
        // everything has to fit on it again.
        total += Blocks(static_cast<uint64_t>(row.size));
        LogRow("PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%08X] datalen=[0x%08lX] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               row);
    }
    if (total > UPDT_MTD_MSYS_UNITS) {
        ZARN_LOG_FN(fn, "the binary size exceeds flash size limit(total = %d blocks)", total);
        return -1;
    }
    return 0;
}

// Builds plan from the driver's answer and returns the number of partitions, not 0, on success.
// plan must have room for UPDT_MTD_MSYS_PARTS records.
int UPDTMSysGetPartitionInfo(UPDTMtdPartition *plan)
{
    static const char *const fn = "UPDTMSysGetPartitionInfo";
    if (!plan) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    zarn::UniqueFd fd(open(UPDT_MTD_MSYS_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN(fn, "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    int pairs[UPDT_MTD_MSYS_PARTS][2] = {};
    if (ZARNMTDIoctl(fd.get(), UPDT_MSYS_IOC_GET, pairs) != 0) {
        ZARN_LOG_FN(fn, "fail to get partition information, errno = %d", errno);
        return -1;
    }
    const UPDTImageRow *rows = UPDTMtdImages();
    uint32_t start = 0;
    // Each pair holds a partition's size and the length of its data. The starts are derived by
    // adding up the sizes: 0x20000 and 0x40000 give starts 0 and 0x20000, and 0x60000 for the
    // third.
    for (int i = 0; i < UPDT_MTD_MSYS_PARTS; ++i) {
        UPDTMtdPartition &rec = plan[i];
        rec = UPDTMtdPartition{};
        std::snprintf(rec.name, sizeof rec.name, "%s", rows[i].boot_name);
        rec.size = static_cast<uint32_t>(pairs[i][0]);
        rec.datalen = static_cast<uint32_t>(pairs[i][1]);
        rec.start = start;
        start += rec.size;
    }
    return UPDT_MTD_MSYS_PARTS;
}

// Covers each negative balance one block at a time from the row with the most to spare. Balances
// of -2, 3 and 1 become 0, 1 and 1, with adjust +2, -2 and 0. On failure the table keeps the
// blocks already moved, so it must not be used as a layout.
int ErrUPDTAdjustPartitionSize(UPDTImageRow *table, int rows)
{
    static const char *const fn = "ErrUPDTAdjustPartitionSize";
    if (!table || rows < 1) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    for (int i = 0; i < rows; ++i) {
        while (table[i].balance < 0) {
            // The richest row that may give: never the row served, a
            // reserved partition or the boot loader.
            int donor = -1;
            for (int j = 0; j < rows; ++j) {
                if (j == i || UPDTPartitionIsReserved(table[j].boot_name) ||
                    std::strcmp(table[j].update_name, "RedBoot.msys") == 0)
                    continue;
                // The strict comparison lets the earlier row win a tie.
                if (donor < 0 || table[j].balance > table[donor].balance) donor = j;
            }
            if (donor < 0 || table[donor].balance < 1) {
                ZARN_LOG_FN(fn, "negative balance");
                return -1;
            }
            --table[donor].adjust;
            --table[donor].balance;
            ++table[i].balance;
            ++table[i].adjust;
        }
    }
    // shift is the number of blocks by which the rows so far have grown, so the rows must be in
    // flash order. With adjust +2, -2 and 0, the first row grows by two blocks, the second starts
    // two later and shrinks by two, and the third is back in place and left alone.
    int32_t shift = 0;
    for (int i = 0; i < rows; ++i) {
        UPDTImageRow &row = table[i];
        if (UPDTPartitionIsReserved(row.boot_name) || (shift == 0 && row.adjust == 0)) continue;
        // A partition that moved or changed size has to be written again even without a new image;
        // RowSource then takes its backup.
        row.exists = 1;
        // A negative shift works through unsigned wraparound: -1 with blocks of 0x20000 adds
        // 0xFFFE0000, which is the same as subtracting 0x20000.
        row.start += static_cast<uint32_t>(shift) * gEraseBlockSize;
        row.part_size += static_cast<uint32_t>(row.adjust) * gEraseBlockSize;
        shift += row.adjust;
    }
    return 0;
}

// Dumps each partition in plan whole into the backup directory. It has to run while the flash
// still holds the old content, since both the patch and the rollback restore from these files.
int UPDTBackupOldPartition(const UPDTRun &run, UPDTMtdPartition *plan, int count)
{
    static const char *const fn = "UPDTBackupOldPartition";
    if (!plan || count < 1) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    const std::string dir = UPDTInUpdateDir(run, UPDT_MTD_BACKUP_DIR);
    ZARN_LOG_RAW(LOG_ERR, "szCmd=[%s -rf %s; %s -p %s]", UPDT_TOOL_RM, dir.c_str(), UPDT_TOOL_MKDIR, dir.c_str());
    // The old directory goes first, so a dump left by an earlier run cannot be taken for one of
    // this run.
    if (UPDTExecute({UPDT_TOOL_RM, "-rf", dir.c_str()}) != 0 || UPDTExecute({UPDT_TOOL_MKDIR, "-p", dir.c_str()}) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        const char *dev = SzUPDTGetDeviceByName(plan[i].name);
        if (!dev) {
            ZARN_LOG_FN(fn, "fail to get device path");
            return -1;
        }
        const std::string to = BackupFile(run, plan[i].name);
        ZARN_LOG_FN(fn, "command=[/bin/dd if=\"%s\" of=\"%s\" bs=16384]", dev, to.c_str());
        if (Dd(dev, to) != 0) return -1;
        // Five points for each partition from 30 on, so the eighth reports 65, where the writing
        // starts.
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return 0;
}

// Erases the device and then lays out its partitions, in blocks. Everything on it is lost once the
// first request succeeds, so sources must be checked beforehand, as WritesFit does.
int UPDTMSysFormat(const int *blocks, int count)
{
    static const char *const fn = "UPDTMSysFormat";
    if (!blocks || count != UPDT_MTD_MSYS_PARTS) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    zarn::UniqueFd fd(open(UPDT_MTD_MSYS_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN(fn, "failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    int units = UPDT_MTD_MSYS_UNITS;
    if (ZARNMTDIoctl(fd.get(), UPDT_MSYS_IOC_FORMAT, &units) != 0) {
        ZARN_LOG_FN(fn, "failed to format, errno = %d", errno);
        return -1;
    }
    int counts[UPDT_MTD_MSYS_PARTS];
    // The driver gets a copy, because the request takes a writable buffer and the caller's array
    // is const.
    std::copy(blocks, blocks + UPDT_MTD_MSYS_PARTS, counts);
    if (ZARNMTDIoctl(fd.get(), UPDT_MSYS_IOC_PARTITION, counts) != 0) {
        ZARN_LOG_FN(fn, "failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

// formatted goes both ways: non-zero on entry means the flash is already empty and each row must
// be written; it becomes 1 when this call repartitions. The caller hands it on to
// UPDTMSysRollBack, which needs it to know whether to restore the old layout.
int UPDTMSysDoPatch(const UPDTRun &run, UPDTMtdPartition *plan, int count, int *formatted)
{
    static const char *const fn = "UPDTMSysDoPatch";
    if (!plan || !formatted) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    UPDTImageRow *rows = UPDTMtdImages();
    const int n = std::min(count, static_cast<int>(UPDT_IMAGE_ROWS));
    if (n < 1) return 0;
    // One row with a negative balance is enough to need a new layout; otherwise the partitions
    // stay and only the marked rows are written.
    const bool fits = std::all_of(rows, rows + n, [](const UPDTImageRow &r) { return r.balance >= 0; });
    if (!fits) {
        ZARN_LOG_FN(fn, "NEED RE-PARTITION!!");
        // With the group option a repartition demands every image in the package, so no partition
        // is refilled from its backup.
        if (run.options.group) {
            for (int i = 0; i < n; ++i) {
                const std::string file = UPDTInUpdateDir(run, rows[i].update_name);
                if (!Exists(file)) {
                    ZARN_LOG_FN(fn, "failed to update. [%s] does not exist", file.c_str());
                    return -1;
                }
            }
        }
        if (ErrUPDTAdjustPartitionSize(rows, n) != 0) {
            ZARN_LOG_FN(fn, "fail to resize");
            return -1;
        }
        // Must come after the resizing, as it compares with the new part_size, and before
        // Reformat: it is the last point where a refusal leaves the flash untouched.
        if (!WritesFit(run, fn, rows, plan, n, true)) return -1;
        uint64_t sizes[UPDT_MTD_MSYS_PARTS] = {};
        for (int i = 0; i < n && i < UPDT_MTD_MSYS_PARTS; ++i) sizes[i] = rows[i].part_size;
        if (Reformat(fn, sizes, n) != 0) return -1;
        *formatted = 1;
    } else if (!WritesFit(run, fn, rows, plan, n, *formatted != 0)) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (*formatted == 0 && rows[i].exists == 0) {
            ZARN_LOG_RAW(LOG_ERR, "%s: skip updating [%s]", fn, rows[i].update_name);
            continue;
        }
        bool backup = false;
        const std::string from = RowSource(run, rows[i], plan[i], &backup), to = MtdDevice(i);
        // A partition's backup goes back only as far as the partition now
        // reaches.
        const int blocks = static_cast<int>((rows[i].part_size + kDdBlock - 1) / kDdBlock);
        // The count is rounded up to whole dd blocks: a 40000-byte partition gives 3. A new image
        // needs no limit, since WritesFit has compared its size with the partition.
        if (backup) {
            ZARN_LOG_RAW(LOG_ERR, "szCmd=[/bin/dd if=\"%s\" of=\"%s\" bs=16384 count=%d]", from.c_str(), to.c_str(),
                         blocks);
        } else {
            ZARN_LOG_RAW(LOG_ERR, "szCmd=[/bin/dd if=\"%s\" of=\"%s\" bs=16384]", from.c_str(), to.c_str());
        }
        if ((backup ? DdAtMost(from, to, blocks) : Dd(from, to)) != 0) return -1;
        UPDTProgressSet('P', 65 + 5 * i);
        ZARN_LOG_RAW(LOG_ERR, "%s: Finish updating [%s]", fn, rows[i].update_name);
    }
    return 0;
}

// Puts the old content back from the backups. plan must still describe the layout from before the
// patch; the patch step changes the rows and leaves plan alone.
int UPDTMSysRollBack(const UPDTRun &run, UPDTMtdPartition *plan, int count, int formatted)
{
    static const char *const fn = "UPDTMSysRollBack";
    if (!plan || count < 1) {
        ZARN_LOG_FN(fn, "parameter error");
        return -1;
    }
    // The old sizes must be back before any data is written, or the dumps would go into partitions
    // with the new boundaries.
    if (formatted == 1) {
        uint64_t sizes[UPDT_MTD_MSYS_PARTS] = {};
        for (int i = 0; i < count && i < UPDT_MTD_MSYS_PARTS; ++i) sizes[i] = plan[i].size;
        if (Reformat(fn, sizes, count) != 0) return -1;
    }
    // Restores every partition, also those the patch did not reach. The dumps are written without
    // a count because each came from a partition of the same size. The first failure ends the loop
    // and leaves the later partitions unwritten.
    for (int i = 0; i < count; ++i) {
        const std::string from = BackupFile(run, plan[i].name), to = MtdDevice(i);
        ZARN_LOG_FN(fn, "command=[/bin/dd if=\"%s\" of=\"%s\" bs=16384]", from.c_str(), to.c_str());
        if (Dd(from, to) != 0) return -1;
        UPDTProgressSet('P', 65 + 5 * i);
        ZARN_LOG_RAW(LOG_ERR, "%s: Finish updating [%s]", fn, plan[i].name);
    }
    return 0;
}
