// The version check, the system-partition space check and the analysis.
#include "updater_analysis.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "updater_base.h"
#include "updater_codes.h"
#include "updater_files.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_run.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

constexpr const char *kSysPartTooSmall =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory "
    "default.";
constexpr const char *kTmpRoot = UPDT_ROOT_MOUNT;
// The first disk, whose partition table tells the system partition's size.
constexpr const char *kFirstDisk = "/dev/sda";
// Room the system partition keeps besides the extracted system, in KB.
constexpr int64_t kSysPartMarginKB = 10240;
// Size a resizable system partition is grown to, in KB.
constexpr uint64_t kSysPartGrownKB = 361431;

void SetExtraMessage(const char *text)
{
    // Through the updater's own writer: the file lies in the world-writable
    // /tmp, and a link there must not be followed.
    if (UPDTStatusKeySet(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text) < 0) {
        ZARN_LOG("Failed to ZARNLIBCFileSetKeyValue" ZARN_ERR_FMT, ZARN_ERR_ARGS);
    }
}

const char *MinimumVersionText(const UPDTSysInfo &sys)
{
    if (sys.version <= 200) return "Please upgrade to NXM 2.1 first.";
    if (sys.version <= 402) return "Please upgrade to NXM 4.3 first.";
    if (sys.version <= 499) return "Please upgrade to NXM 5.0 first.";
    if (sys.buildnumber > 5564) return "Please upgrade to NXM 6.0-7321 first.";
    return "Please upgrade to NXM 5.2-5565 first.";
}

// A whole field as an unsigned number of the given base; false when it is not one.
bool ParseField(const char *text, int base, uint64_t *out)
{
    // strtoull accepts a sign and would turn "-1" into a huge value, so a sign is refused before
    // the call.
    if (!text || !*text || *text == '-' || *text == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like an overflow here.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

// An old system must have room for the packages on an internal volume.
int CheckPackageSize(const UPDTPatchInfo &archive)
{
    // Stays -1 until an internal volume with enough room is found, or until the loop shows that
    // there is no internal volume at all.
    int err = -1;
    int count = 0;
    int others = 0;
    int64_t needed = 0;
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(1024));
    if (!list) {
        ZARN_LOG("%s, err=%d", "CheckPackageSize", err);
        return -1;
    }
    FSPathFilter filter{};
    filter.szPrefix = "/volume";
    filter.flags = ZARN_FS_FILTER_RW;
    if (ZARNFSPathEnum(&filter, zarn::InOutParam(list)) < 0) {
        ZARN_LOG("Failed to enumerate file system path, errno=%d \n", ZARNLIBCErrorCodeGet());
        ZARN_LOG("%s, err=%d", "CheckPackageSize", err);
        return -1;
    }
    count = list->count;
    // Twice the extract size is required, in KB: 300000 asks for more than 600000. An absurd size
    // saturates at INT64_MAX, which no volume exceeds, instead of wrapping to a negative number
    // that every volume would meet.
    needed = UPDTSaturatingAdd(archive.packageextractsize, archive.packageextractsize);
    for (int i = 0; i < count; ++i) {
        const char *mount = ZARNLIBCSzListGet(list.get(), i);
        VolumePath vp{};
        // A missing entry and a path that does not parse are counted with the volumes that are not
        // internal, so they can neither pass nor fail the check.
        if (!mount || ZARNVolumePathParse(mount, &vp) != 1 || vp.type != ZARN_VOL_LOC_INTERNAL) {
            ++others;
            continue;
        }
        int64_t avail_kb = static_cast<int64_t>(ZARNFSGetFsAvailSize(mount) / 1024);
        if (avail_kb > needed) {
            err = 0;
            break;
        }
    }
    // An empty list passes here too, as both counters are 0.
    if (err != 0 && others == count) err = 0; // no internal volume: nothing to check
    if (err != 0 || count != others) {
        ZARN_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize", count, others);
    }
    if (err != 0) {
        char text[160];
        // The integer division drops the remainder and the added 1 makes up for it: 600000 KB
        // gives 585 + 1 and is shown as 586.00 MB.
        std::snprintf(text, sizeof text,
                      "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                      static_cast<double>(needed / 1024 + 1));
        SetExtraMessage(text);
    }
    ZARN_LOG("%s, err=%d", "CheckPackageSize", err);
    return err;
}

// Reads the system on the disks of a network install at "/tmpRoot".
int CheckSystemOnDisk(const UPDTPatchInfo &archive, int network_install, int *error)
{
    UPDTScopedMount root(UPDTScopedMount::kSystem);
    if (!root.Mount()) {
        ZARN_LOG("fail to mount root partition at %s", kTmpRoot);
        *error = UPDT_VERR_ROOT_MOUNT;
        return -1;
    }
    UPDTSysInfo disk{};
    int ignored = 0;
    // The reader's code goes into a separate variable, so a disk without a readable system passes
    // and leaves the caller's error untouched.
    if (UPDTSysInfoGet(kTmpRoot, &disk, &ignored) != 0) return 0; // no system there to compare with
    return UPDTVersionCheck(&disk, &archive, network_install, 1, error);
}

} // namespace

// The refusals are tried in order: major version, minimum build, downgrade. Each of them sets
// *error; the return for a null parameter does not. Only an accepted upgrade reaches the log line
// at the end.
int UPDTVersionCheck(const UPDTSysInfo *system, const UPDTPatchInfo *archive, int network_install,
                     int allow_same_build, int *error)
{
    if (!system || !archive || !error) {
        ZARN_LOG("bad parameters");
        return -1;
    }
    if (system->major < 2 || archive->major < 2) {
        ZARN_LOG("orgMajorVersion=%d, patch version: %d", system->major, archive->major);
        *error = UPDT_VERR_MAJOR;
        return -1;
    }
    // Build 7321 is the first that may upgrade directly. A network install skips this gate, since
    // it is not bound to the minimum build.
    if (!network_install && system->buildnumber <= 7320) {
        ZARN_LOG("orgNXMVersion=%d", system->version);
        SetExtraMessage(MinimumVersionText(*system));
        *error = UPDT_VERR_TOO_OLD;
        return -1;
    }
    ZARN_LOG("orgBuildNumber = %d, newBuildNumber=%d", system->buildnumber, archive->buildnumber);
    // With build 8000 in place, an archive of build 8000 passes only for a network install or when
    // the caller allows the same build; 7999 is refused either way.
    bool refused = (network_install || allow_same_build) ? archive->buildnumber < system->buildnumber
                                                         : archive->buildnumber <= system->buildnumber;
    if (refused) {
        *error = UPDT_VERR_DOWNGRADE;
        return -1;
    }
    char line[256];
    if (system->productversion[0]) {
        std::snprintf(line, sizeof line, "Upgrade from version %s.%d to version %s.%d", system->productversion,
                      system->buildnumber, archive->productversion, archive->buildnumber);
    } else {
        std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %s.%d", system->major,
                      system->minor, system->buildphase, system->buildnumber, archive->productversion,
                      archive->buildnumber);
    }
    UPDTLogAppend(line);
    return 0;
}

// Runs sfdisk for the one partition and parses the first line it prints. start and type may be
// null, and they are written only after the whole line has parsed, so a failed call leaves the
// caller's values as they were.
int64_t RCPartitionConfigs(int n, const char *disk, uint64_t *start, uint64_t *type)
{
    if (n <= 0 || !disk) return -1;
    std::string_view name(disk);
    // Both "sda" and "/dev/sda" are accepted and lead to the same device path.
    if (name.starts_with("/dev/")) name.remove_prefix(5);
    std::string part = "-N" + std::to_string(n);
    std::string dev = "/dev/" + std::string(name);
    zarn::UniquePopen fp = UPDTRunRead({UPDT_TOOL_SFDISK, "-l", "-uS", part.c_str(), dev.c_str()});
    if (!fp) return -1;
    char line[256] = {};
    if (!ZARNLIBCProcFgets(line, sizeof line, fp.get())) return -1;
    // device, start, end, size in sectors, type id (hexadecimal)
    const char *fields[5] = {};
    char *cursor = line;
    for (auto &f : fields) {
        f = ZARNLIBCStrSepNonEmpty(&cursor, " \t\r\n");
        if (!f) return -1;
    }
    uint64_t first = 0, end = 0, size = 0, id = 0;
    // The type id is the only hexadecimal field. A size above INT64_MAX is refused because the
    // cast in the return would make it negative, which callers read as failure.
    if (!ParseField(fields[1], 10, &first) || !ParseField(fields[2], 10, &end) ||
        !ParseField(fields[3], 10, &size) || !ParseField(fields[4], 16, &id) || size > INT64_MAX) {
        return -1;
    }
    if (start) *start = first;
    if (type) *type = id;
    return static_cast<int64_t>(size);
}

int UPDTSysPartResizable(uint64_t sectors)
{
    // This is not the partition whose size the caller passes in: UPDTSysPartSizeCheck measures 5
    // or 1, while the start of 7 or 3 is examined here.
    int n = ZARNLIBCConfAliNxm() ? 7 : 3;
    uint64_t start = 0, type = 0;
    if (RCPartitionConfigs(n, kFirstDisk, &start, &type) < 0) {
        ZARN_LOG("RCPartitionConfigs(/dev/sda%d) failed", n);
        return 0;
    }
    if (start <= 1333331) {
        ZARN_LOG("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    // Only these two exact sector counts qualify; a partition one sector larger or smaller counts
    // as fixed.
    return sectors == 530082 || sectors == 273042;
}

// Measures the whole md device on RAID models and a partition of the first disk on the others. A
// size that cannot be read returns 0 as well, so the analysis then refuses the update for lack of
// space.
int UPDTSysPartSizeCheck(int64_t needed_kb)
{
    uint64_t avail_kb = 0;
    if (ZARNLIBCConfSupportRaid()) {
        const char *md = "/dev/md0";
        zarn::UniqueFd fd(open(md, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            ZARN_LOG("Failed to open [%s]", md);
            return 0;
        }
        uint64_t bytes = 0;
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            ZARN_LOG("Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        avail_kb = bytes / 1024;
    } else {
        int n = ZARNLIBCConfAliNxm() ? 5 : 1;
        uint64_t start = 0, type = 0;
        int64_t sectors = RCPartitionConfigs(n, kFirstDisk, &start, &type);
        if (sectors < 0) {
            ZARN_LOG("RCPartitionConfigs(/dev/sda%d) failed", n);
            return 0;
        }
        // Sectors are 512 bytes, so two make a KB: 530082 sectors are 265041 KB.
        avail_kb = static_cast<uint64_t>(sectors) / 2;
        // A partition that can be grown is judged by the size it would have afterwards; nothing is
        // resized here. 530082 sectors then count as 361431 KB, which leaves 351191 KB for the
        // system once the margin of 10240 is taken off.
        if (UPDTSysPartResizable(static_cast<uint64_t>(sectors))) avail_kb = kSysPartGrownKB;
    }
    int64_t wanted = UPDTSaturatingAdd(needed_kb, kSysPartMarginKB);
    // The test for a positive sum keeps a negative one from becoming a huge unsigned number in the
    // cast.
    if (wanted > 0 && avail_kb < static_cast<uint64_t>(wanted)) {
        ZARN_LOG("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(avail_kb),
                 static_cast<long long>(wanted));
        return 0;
    }
    return 1;
}

// The archive's record is read first because the later checks all compare against it. The helpers
// return only success or failure and leave the code in error, which is what this function hands
// back.
int UPDTAnalyze(const UPDTRun &run, UPDTPatchInfo *out)
{
    const int network_install = run.facts.network_install;
    if (!out) return UPDT_VERR_PATCH_VERSION;
    int error = 0;
    *out = UPDTPatchInfo{};
    if (UPDTPatchInfoGet(run.facts.update_dir, out, &error) != 0) return error;
    if (!UPDTSysPartSizeCheck(out->extractsize)) {
        SetExtraMessage(kSysPartTooSmall);
        return UPDT_VERR_SPACE;
    }
    UPDTSysInfo sys{};
    if (UPDTSysInfoGet(UPDT_SYS_ROOT, &sys, &error) != 0) return error;
    if (UPDTVersionCheck(&sys, out, network_install, 0, &error) != 0) return error;
    // The comparison ignores case and looks at no more than 128 characters.
    if (strncasecmp(sys.unique, out->unique, 128) != 0) {
        ZARN_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, out->unique);
        return UPDT_VERR_MODEL;
    }
    // Without a network install the version check has already refused builds up to 7320, so only
    // network installs get as far as the package check.
    if (sys.buildnumber <= 7277 && CheckPackageSize(*out) != 0) return UPDT_VERR_SPACE;
    if (!network_install) return 0;
    return CheckSystemOnDisk(*out, network_install, &error) == 0 ? 0 : error;
}

// Compares part by part from the left, and the first difference decides. A null on either side
// counts as equal, while an empty string ranks below a non-empty one.
int UPDTVersionCompare(const char *a, const char *b)
{
    if (!a || !b) return 0;
    if (!*a && *b) return -1;
    if (*a && !*b) return 1;
    char ca[32] = {}, cb[32] = {};
    // strsep writes into the text it splits, so it works on copies. These keep 31 characters, and
    // anything beyond that does not take part in the comparison.
    std::snprintf(ca, sizeof ca, "%s", a);
    std::snprintf(cb, sizeof cb, "%s", b);
    // A leading number is the value, and the named stages rank below 0 in their order: "6.0.beta"
    // against "6.0.1" compares -20 with 1. Any other word counts as 0.
    auto value = [](const char *part) {
        long v = std::strtol(part, nullptr, 10);
        if (v != 0) return v;
        if (strcasecmp(part, "alpha") == 0) return -30L;
        if (strcasecmp(part, "beta") == 0) return -20L;
        if (strcasecmp(part, "rc") == 0) return -10L;
        return 0L;
    };
    char *pa = ca, *pb = cb;
    for (;;) {
        // strsep leaves a null pointer once the last part is taken. The version with text left
        // over is then the greater, so "6.0.1" beats "6.0", while "6.0." leaves only an empty rest
        // and is equal to it.
        if (!pa || !pb) {
            if (pa && *pa) return 1;
            if (pb && *pb) return -1;
            return 0;
        }
        long va = value(strsep(&pa, "."));
        long vb = value(strsep(&pb, "."));
        if (va != vb) return va > vb ? 1 : -1;
    }
}
