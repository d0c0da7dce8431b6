// -p: the pre-update check. The hard checks block the update at the first
// that fails; the soft stage (updater_precheck_soft) tells the user
// what to read first. The answer goes to the reasons file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater_base.h"
#include "updater_codes.h"
#include "updater_paths.h"
#include "updater_precheck.h"
#include "updater_records.h"
#include "updater_run.h"
#include "zarn/core.h"
#include "zarn/ha.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

// Decides whether an update may start and answers by exit code and by the reasons file.
// UPDTPreCheck opens the texts of the user's language and hands them to a row of hard checks,
// whose order settles which reason the user sees, since the first that does not pass ends the run.
// A check that finds an obstacle writes its reason through Block; one that cannot find out only
// logs, and both end in the same exit code. When all of them pass, the soft stage takes over with
// the same texts.
constexpr int kInform = UPDT_EXIT_PRECHECK;
// In bytes, 104857600. The comparison is strict, so a volume with exactly this much free is still
// searched for LUN files.
constexpr uint64_t kLunSpaceFloor = 100ull * 1024 * 1024;
constexpr int kLdapBuildLast = 15016;
// Build 7320 is still refused and 7321 passes. The last answer of MinimumVersion names that next
// build, so the two have to change together.
constexpr int kVersionBuildPass = 7320;
constexpr int kReelkeepBuildLast = 1554;

// Installed, these cannot run in a cluster.
constexpr const char *kClusterUnsupported[] = {"Poolhaven"};

// One outcome of a hard check.
enum class Hard { kPass, kBlocked, kFailed };

// The update may not go on: the reasons file says why.
Hard Block(const std::string &reason)
{
    // A write that fails is only logged, so the block holds even when no reasons file could be
    // made.
    UPDTReasonsWrite({{"can_continue", "no"}, {"reason", reason}});
    return Hard::kBlocked;
}

// The thresholds are tried from low to high and the order matters: version 401 misses the first
// test and stops at the second with "4.3". Above version 499 the build decides: 5564 gives
// "5.2-5565", 5565 gives "6.0-7321".
const char *MinimumVersion(const UPDTSysInfo &sys)
{
    if (sys.version <= 200) return "2.1";
    if (sys.version <= 402) return "4.3";
    if (sys.version <= 499) return "5.0";
    if (sys.buildnumber <= 5564) return "5.2-5565";
    return "6.0-7321";
}

// The build number alone decides; the version number only helps to pick the release named in the
// reason.
Hard VersionCheck(const UPDTPreTexts &texts)
{
    UPDTSysInfo sys{};
    int err = 0;
    if (UPDTSysInfoGet(UPDT_SYS_ROOT, &sys, &err) != 0) {
        ZARN_LOG("Failed to get system info, errorNum = %d", err);
        ZARN_LOG("Failed to parse version to update");
        return Hard::kFailed;
    }
    if (sys.buildnumber > kVersionBuildPass) return Hard::kPass;
    ZARN_LOG("orgNXMVersion=%d", sys.version);
    const std::string tmpl = texts.Get("not_enough_version", UPDT_TEXT_ROOM);
    // Cut before it is escaped, so the limit counts plain characters and cannot split an HTML
    // entity.
    const std::string version = UPDTCut(std::string(sys.os_name) + " " + MinimumVersion(sys), 127);
    // Without its text the check still blocks: the minimum alone is the reason.
    const std::string reason = tmpl.empty() ? UPDTHtmlEscape(version) : UPDTTemplateFill(tmpl, {version});
    Block(UPDTCut(reason, UPDT_REASON_ROOM));
    ZARN_LOG("Version not enough");
    return Hard::kBlocked;
}

// A LUN file counts when it is a regular file with a section header.
// -1 when no list could be made.
int HasLunSections(const std::string &path)
{
    // The list is made before the file is looked for, so a failed allocation gives -1 even where
    // there is no LUN file.
    zarn::UniqueSzList sections(ZARNLIBCSzListAlloc(1024));
    if (!sections) return -1;
    if (!ZARNLIBCFileExist(path.c_str())) return 0;
    // An enumeration that fails counts like a file without sections, and neither holds up the
    // update.
    return ZARNLIBCFileEnumSection(path.c_str(), zarn::InOutParam(sections)) > 0 ? 1 : 0;
}

// Blocks only when a volume is both short of space and holds a LUN file with sections; a full
// volume without LUNs passes. The first such volume ends the search, so the reason names one
// volume even if several are full.
Hard LunSpaceCheck(const UPDTPreTexts &texts)
{
    zarn::UniqueVolumeInfoList vols(ZARNVolumeMountVolAllEnum(0, ZARN_VOL_LOC_INTERNAL | ZARN_VOL_LOC_EUNIT, 0));
    for (const VolumeInfo *v = vols.get(); v; v = v->next) {
        if (ZARNFSGetFsAvailSize(v->mount_path) > kLunSpaceFloor) continue;
        const std::string root(v->mount_path);
        // Either place is enough to block; the second is read only when the first has no sections.
        for (const char *conf : {"/@iSCSITrg/iscsi_lun.conf", "/@iSCSI/LUN/iscsi_lun.conf"}) {
            const int found = HasLunSections(root + conf);
            if (found < 0) {
                ZARN_LOG("Failed to allocate memory for list. " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
                ZARN_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
                return Hard::kFailed;
            }
            if (found == 0) continue;
            ZARN_LOG("Out of free space for iSCSI LUN updater. root path: %s", v->mount_path);
            const std::string name = UPDTCut(root, 31);
            Block(UPDTCut(texts.Get("full_volume_desc", UPDT_TEXT_ROOM) + "<br>[" + UPDTHtmlEscape(name) + "]",
                          UPDT_PART_ROOM));
            ZARN_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
            return Hard::kBlocked;
        }
    }
    return Hard::kPass;
}

// Three things must meet to block: a running cluster, a build up to 15016 and an enabled directory
// server. The cluster is asked first, so a system outside one passes even if its version files
// cannot be read.
Hard DirectoryServerCheck(const UPDTPreTexts &texts)
{
    if (!HAIsRunning()) return Hard::kPass;
    UPDTSysInfo sys{};
    int err = 0;
    if (UPDTSysInfoGet(UPDT_SYS_ROOT, &sys, &err) != 0) {
        ZARN_LOG("Failed to get system info, errorNum = %d", err);
        ZARN_LOG("Failed to check ldap server enable state.");
        return Hard::kFailed;
    }
    if (sys.buildnumber > kLdapBuildLast || !ZARNServiceIsEnabled("ldap-server")) return Hard::kPass;
    Block(UPDTCut(texts.Get("ldap_with_qha_desc", UPDT_TEXT_ROOM) + "<br>", UPDT_PART_ROOM));
    ZARN_LOG("Failed to check ldap server enable state.");
    return Hard::kBlocked;
}

Hard ClusterPackageCheck(const UPDTPreTexts &texts)
{
    if (!HAIsRunning()) return Hard::kPass;
    std::string installed;
    for (const char *id : kClusterUnsupported) {
        // The tool's exit status is the answer: success means the package is installed. A tool
        // that cannot be run therefore reads as not installed.
        if (!UPDTRunArgv({UPDT_TOOL_ZARNPKG, "version", id}, UPDT_RUN_AT_ROOT).ok()) continue;
        installed += installed.empty() ? id : std::string(", ") + id;
    }
    // An empty list is the pass, so the cut name list serves both as the verdict and as the value
    // for the template's slot.
    installed = UPDTCut(installed, UPDT_PART_ROOM);
    if (installed.empty()) return Hard::kPass;
    Block(UPDTCut(UPDTTemplateFill(texts.Get("not_supported_pkg_for_qha", UPDT_TEXT_ROOM), {installed}),
                  UPDT_PART_ROOM));
    ZARN_LOG("Failed to check if any conflict pkg exists.");
    return Hard::kBlocked;
}

Hard DisasterRecoveryCheck(const UPDTPreTexts &texts)
{
    // Anyone may write /tmp: the skip marker counts only as root's own file.
    if (!ZARNLIBCConfSystemdrRunning() || zarn::TrustedMarker("/tmp/.skip_dr_upgrade_check")) return Hard::kPass;
    Block(UPDTCut(texts.Get("block_new_nxm_dr_desc", UPDT_TEXT_ROOM) + "<br>", UPDT_PART_ROOM));
    ZARN_LOG("Failed to upgrade due to some reason in Q7DR.");
    return Hard::kBlocked;
}

Hard ContainerEditionCheck(const UPDTPreTexts &texts)
{
    // The tool is run only where it exists, and only its success means the edition is present. A
    // missing tool or a failing run passes.
    if (!ZARNLIBCFileExist(UPDT_TOOL_DNXMCTL) ||
        !UPDTRunArgv({UPDT_TOOL_DNXMCTL, "--check-dnxm-exist"}, UPDT_RUN_AT_ROOT).ok())
        return Hard::kPass;
    Block(texts.Get("NXM7_not_support_dnxm", UPDT_TEXT_ROOM_LONG));
    ZARN_LOG("Failed to upgrade because DNXM exists.");
    return Hard::kBlocked;
}

// A package that is not installed passes, but an installed one whose version cannot be read fails
// the check rather than slipping through.
Hard VideoPackageCheck(const UPDTPreTexts &texts)
{
    static const char kInfo[] = "/var/packages/Reelkeep/INFO";
    if (::access(kInfo, F_OK) != 0) {
        ZARN_LOG("Reelkeep INFO access failed");
        return Hard::kPass;
    }
    char version[32] = {};
    if (ZARNLIBCFileGetKeyValue(kInfo, "version", version, sizeof version, 0) < 1) {
        ZARN_LOG("Failed to get Reelkeep's version " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        ZARN_LOG("Failed to parse version to update");
        return Hard::kFailed;
    }
    zarn::UniqueSzList tokens(ZARNLIBCSzListAlloc(512));
    if (!tokens) {
        ZARN_LOG("Failed to allocate memory " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        ZARN_LOG("Failed to parse version to update");
        return Hard::kFailed;
    }
    if (ZARNLIBCStrTok(version, "-", zarn::InOutParam(tokens)) < 0) {
        ZARN_LOG("Failed to get Reelkeep token from %s. " ZARN_ERR_FMT, version, ZARN_ERR_ARGS_OR_EMPTY);
        ZARN_LOG("Failed to parse version to update");
        return Hard::kFailed;
    }
    if (tokens->count < 1) {
        ZARN_LOG("Failed to get Reelkeep version from %s", version);
        ZARN_LOG("Failed to parse version to update");
        return Hard::kFailed;
    }
    // The build is the piece after the first "-": "3.1.0-1555" gives 1555 and passes, "3.1.0-1554"
    // blocks. A version without a "-" has no build and blocks too, as does a second piece that
    // does not start with a number, which strtol reads as 0.
    const char *build = tokens->count > 1 ? ZARNLIBCSzListGet(tokens.get(), 1) : nullptr;
    if (build && std::strtol(build, nullptr, 10) > kReelkeepBuildLast) return Hard::kPass;
    const std::string tmpl = texts.Get("update_to_new_reelkeep", UPDT_TEXT_ROOM);
    UPDTSysInfo sys{};
    int err = 0;
    // The system info only supplies the name for the text, so a failed read is logged and the
    // block stands.
    if (UPDTSysInfoGet(UPDT_SYS_ROOT, &sys, &err) != 0) ZARN_LOG("Failed to get system info, errorNum = %d. ", err);
    Block(UPDTCut(UPDTTemplateFill(tmpl, {sys.os_name, sys.os_name}), UPDT_TEXT_ROOM_LONG));
    ZARN_LOG("Version not enough: Reelkeep");
    return Hard::kBlocked;
}

} // namespace

// Returns UPDT_EXIT_OK or UPDT_EXIT_PRECHECK. The old reasons file is removed before any check
// runs, so an exit with UPDT_EXIT_PRECHECK and no file means that a check could not be carried
// out, not that an earlier answer still holds.
int UPDTPreCheck(const UPDTRun &run)
{
    // The passive node follows the active one; it has nothing to say.
    if (HAIsRunning() && !HAIsActive()) return UPDT_EXIT_OK;

    // The directory of the whole program path, which may be longer than the
    // update road's. Tools run elsewhere: it goes to them absolute.
    const std::string &program = run.options.program_path;
    const std::string named = UPDTProgramDir(program.c_str(), run.options.volume);
    std::string update_dir;
    // An overlong program path is refused before its directory is resolved; the result is 0 or an
    // errno value that the steps below sort out.
    const int unresolved = program.size() > UPDT_PROGRAM_MAX ? ENAMETOOLONG : UPDTDirAbsolute(named, &update_dir);
    if (unresolved) update_dir = named; // no texts there: the name as given is logged
    const std::string strings = update_dir + "/texts/" + UPDTPreCheckLanguage(run.options.lang) + "/strings";
    ::unlink(UPDT_REASON_FILE);
    // Read from the descriptor checked once: a FIFO or link planted in the
    // update directory is not read.
    zarn::UniqueFd strings_fd;
    // Each refusal sets the library's error code first, because the shared log line below prints
    // it. Only the last branch opens the file, so the others leave strings_fd empty.
    if (unresolved == ENAMETOOLONG)
        ZARN_ERR(ZARN_E_PATH_LONG);
    else if (unresolved)
        ZARN_ERR(unresolved == ENOENT ? ZARN_E_NOT_EXIST : ZARN_E_OPEN);
    else if (strings.size() > UPDT_PROGRAM_MAX)
        ZARN_ERR(ZARN_E_PATH_LONG);
    else
        strings_fd = zarn::TrustedFileOpen(strings.c_str(), ZARN_TRUST_ANY_OWNER);
    // Without texts no reason could be worded, so the run ends here before a single check.
    if (!strings_fd) {
        ZARN_LOG("Failed to get strings! %s" ZARN_ERR_FMT, strings.c_str(), ZARN_ERR_ARGS_OR_EMPTY);
        return kInform;
    }
    // The texts are read through the open descriptor, which must stay open until the last Get,
    // those of the soft stage included. strings_fd is declared first and so outlives texts.
    const UPDTPreTexts texts(zarn::DescriptorPath(strings_fd.get()));

    using Check = Hard (*)(const UPDTPreTexts &);
    // A new check belongs in this list at the place its reason deserves: of two obstacles only the
    // earlier one is reported.
    for (Check check : {VersionCheck, LunSpaceCheck, DirectoryServerCheck, ClusterPackageCheck,
                        DisasterRecoveryCheck, ContainerEditionCheck, VideoPackageCheck}) {
        // Blocked and failed share one exit code; only a blocked check has tried to write a
        // reason.
        if (check(texts) != Hard::kPass) return kInform;
    }
    // Reached only when no hard check objects, so disk databases are never refreshed for an update
    // that is blocked here.
    return UPDTPreCheckSoft(texts, update_dir);
}
