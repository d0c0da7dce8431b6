// The pre-update check's soft stage: each part tells the user one thing to
// read before the update; together they are the reason, and the update may
// go on.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_base.h"
#include "updater_codes.h"
#include "updater_precheck.h"
#include "updater_records.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

// Gathers what the user should read before an update that may go on. Each part yields a piece of
// HTML, or an empty string when it has nothing to say, and UPDTPreCheckSoft joins the pieces in a
// fixed order, writes them as the reason and lets their presence decide the exit code. If the
// package lists cannot be made or the archive's info cannot be read, it returns the same code as
// for a notice but writes no reasons file. The package tables are plain arrays that end at a row
// with a null id.
struct Package {
    // The directory name below /var/packages, so it must match the installed package exactly.
    const char *id;
    // What the user reads; it is escaped before it goes into the list.
    const char *name;
};

// Packages that stop working on the new system, and those it never runs.
constexpr Package kIncompatible[] = {{"Lumenfold", "Lumenfold"}, {"Mailroost", "Mailroost"}, {nullptr, nullptr}};
// The loop in EnabledItems stops at the null row, so a new package must go above it.
constexpr Package kNeverSupported[] = {
    {"PhotoKeep", "PhotoKeep"},
    {"AudioKeep", "AudioKeep"},
    {"DirectoryHub", "Directory Hub"},
    {"SyncloftLegacy", "Syncloft (legacy)"},
    {"MediaIndexer", "Media Indexer"},
    {nullptr, nullptr},
};

// The enabled packages of a table as list items; false when the list
// cannot be made.
bool EnabledItems(const Package *table, zarn::UniqueSzList &items)
{
    items.reset(ZARNLIBCSzListAlloc(512));
    if (!items) return false;
    for (const Package *p = table; p->id; ++p) {
        // The "enabled" file is what counts: a package that is installed but switched off is not
        // mentioned.
        const std::string enabled = std::string("/var/packages/") + p->id + "/enabled";
        if (!ZARNLIBCFileExist(enabled.c_str())) continue;
        const std::string item =
            "<li style=\"list-style-position: inside;\">" + UPDTHtmlEscape(p->name) + "</li>";
        // An item that cannot be added is logged and left out; the rest of the list still reaches
        // the user.
        if (ZARNLIBCSzListPush(zarn::InOutParam(items), item.c_str()) < 0) ZARN_LOG("Failed to append %s to list", item.c_str());
    }
    return true;
}

// The flag only chooses the log line. If the join fails, the caller still shows the description,
// just without names. The five never-supported items together take 291 characters of the 2048.
std::string Joined(const SzList *items, bool incompatible)
{
    char buf[2048];
    if (ZARNLIBCSzListJoin(items, "", buf, sizeof buf) < 0) {
        if (incompatible) {
            ZARN_LOG("Failed to dump incompatible list to string");
        } else {
            ZARN_LOG("Failed to dump never_support list to string");
        }
        return std::string();
    }
    return buf;
}

// -1 when a list cannot be made.
int PackagePart(const UPDTPreTexts &texts, std::string &part)
{
    zarn::UniqueSzList incompatible, never;
    if (!EnabledItems(kIncompatible, incompatible) || !EnabledItems(kNeverSupported, never)) {
        ZARN_LOG("Failed to allocate list");
        return -1;
    }
    // With both lists empty, part stays untouched and the texts are not read.
    if (incompatible->count == 0 && never->count == 0) return 0;
    const std::string incompatible_desc = texts.Get("incompatible_desc", UPDT_TEXT_ROOM);
    const std::string never_desc = texts.Get("never_support_desc", UPDT_TEXT_ROOM);
    if (incompatible->count > 0) part += incompatible_desc + Joined(incompatible.get(), true) + "<br>";
    if (never->count > 0) part += never_desc + Joined(never.get(), false) + "<br>";
    part = UPDTCut(part, UPDT_PKG_PART_ROOM);
    return 0;
}

// The archive's packages are extracted twice over on an internal volume.
std::string FullVolumePart(const UPDTPreTexts &texts, const UPDTPatchInfo &archive)
{
    static const char kName[] = "CheckPackageSizeFullVolume";
    // The sum saturates instead of overflowing, and a negative size becomes 0 below. A size of
    // 300000 asks for more than 600000 KB free on one volume.
    const int64_t twice = UPDTSaturatingAdd(archive.packageextractsize, archive.packageextractsize);
    const uint64_t need_kb = twice > 0 ? static_cast<uint64_t>(twice) : 0;
    zarn::UniqueSzList mounts(ZARNLIBCSzListAlloc(1024));
    const FSPathFilter filter{"/volume", ZARN_FS_FILTER_RW};
    if (!mounts || ZARNFSPathEnum(&filter, zarn::InOutParam(mounts)) < 0) {
        // When the volumes cannot be listed, the user is warned as if they were full.
        ZARN_LOG("Failed to enumerate file system path, errno=%d \n", ZARNLIBCErrorCodeGet());
        ZARN_LOG("%s, err=%d", kName, -1);
        return texts.Get("full_volume_desc", UPDT_TEXT_ROOM) + "<br>";
    }
    int external = 0;
    bool room = false;
    // Stops at the first internal volume with enough room; space is not added up across volumes. A
    // path that does not parse as a volume counts as external.
    for (int i = 0; i < mounts->count && !room; ++i) {
        const char *path = ZARNLIBCSzListGet(mounts.get(), i);
        VolumePath vp{};
        if (ZARNVolumePathParse(path, &vp) != 1 || vp.type != ZARN_VOL_LOC_INTERNAL) {
            ++external;
            continue;
        }
        room = (ZARNFSGetFsAvailSize(path) >> 10) > need_kb;
    }
    if (mounts->count != external)
        ZARN_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kName, mounts->count, external);
    // With no internal volume at all, an empty list included, there is nothing to warn about. With
    // three mounts, one external and two internal but full, 1 differs from 3 and the warning is
    // given.
    const bool passed = room || mounts->count == external;
    ZARN_LOG("%s, err=%d", kName, passed ? 0 : -1);
    return passed ? std::string() : texts.Get("full_volume_desc", UPDT_TEXT_ROOM) + "<br>";
}

// Unlike the hard check of a package version, a failure here is only logged and yields no notice.
std::string DocumentSuitePart(const UPDTPreTexts &texts)
{
    static const char kInfo[] = "/var/packages/Gridleaf/INFO";
    if (::access(kInfo, F_OK) != 0) return std::string();
    char version[32] = {};
    if (ZARNLIBCFileGetKeyValue(kInfo, "version", version, sizeof version, 0) < 1) {
        ZARN_LOG("Failed to get Quillmere version " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return std::string();
    }
    zarn::UniqueSzList tokens(ZARNLIBCSzListAlloc(512));
    if (!tokens) {
        ZARN_LOG("Failed to allocate memory " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return std::string();
    }
    if (ZARNLIBCStrTok(version, ".", zarn::InOutParam(tokens)) < 0) {
        ZARN_LOG("Failed to get Quillmere token from %s. " ZARN_ERR_FMT, version, ZARN_ERR_ARGS_OR_EMPTY);
        return std::string();
    }
    if (tokens->count < 1) {
        ZARN_LOG("Failed to get Quillmere version from %s", version);
        return std::string();
    }
    // Only the number before the first "." matters: "2.2.1" gives 2 and a notice, "3.0.1" gives
    // none.
    const long major = std::strtol(ZARNLIBCSzListGet(tokens.get(), 0), nullptr, 10);
    if (major != 1 && major != 2) return std::string();
    const char *key = ZARNLIBCFileExist("/var/packages/Syncloft/INFO") ? "update_to_quillmere3_and_replace_cloud"
                                                                         : "update_to_quillmere3";
    return texts.Get(key, UPDT_TEXT_ROOM) + "<br>";
}

} // namespace

int UPDTPreCheckSoft(const UPDTPreTexts &texts, const std::string &update_dir)
{
    std::string packages;
    if (PackagePart(texts, packages) != 0) {
        ZARN_LOG("soft check failed");
        return UPDT_EXIT_PRECHECK;
    }
    UPDTPatchInfo archive{};
    int err = 0;
    if (UPDTPatchInfoGet(update_dir.c_str(), &archive, &err) != 0) {
        ZARN_LOG("Failed to get patch info, errorNum = %d", err);
        ZARN_LOG("soft check failed");
        return UPDT_EXIT_PRECHECK;
    }
    const std::string full = UPDTCut(FullVolumePart(texts, archive), UPDT_PART_ROOM);
    const std::string suite = UPDTCut(DocumentSuitePart(texts), UPDT_PART_ROOM);
    // The refresh runs before the drives are looked up, and its false skips them. It also returns
    // true when no newer database was installed, so the lookup still takes place.
    const std::string disks = UPDTDiskCompatDbRefresh(update_dir)
                                  ? UPDTCut(UPDTPreCheckDiskPart(texts, archive), UPDT_DISK_PART_ROOM)
                                  : std::string();

    // The order decides what is lost when the text is too long: the parts may reach 10236
    // characters against a room of 8191, and the disk part goes first.
    const std::string reason = UPDTCut(packages + full + suite + disks, UPDT_REASON_ROOM);
    const std::string note = texts.Get("must_read_description_short", UPDT_TEXT_ROOM_LONG);
    // Written even when the reason is empty; the exit code below tells whether there is something
    // to read.
    UPDTReasonsWrite({{"leading_note", note}, {"can_continue", "yes"}, {"reason", reason}});
    if (reason.empty()) return UPDT_EXIT_OK;
    ZARN_LOG("Inform user or block update flow");
    return UPDT_EXIT_PRECHECK;
}
