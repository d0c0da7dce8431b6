// The updater's entry: the options, the side modes that end the run at
// once, and the choice between them and the update road.
#include "updater_entry.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "updater_analysis.h"
#include "updater_base.h"
#include "updater_bios.h"
#include "updater_bootpatch.h"
#include "updater_codes.h"
#include "updater_factory.h"
#include "updater_hook.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_precheck.h"
#include "updater_progress.h"
#include "updater_records.h"
#include "updater_road.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/hardware.h"

namespace {

constexpr const char kOptions[] = "hgxspv:ir:d:a:f:b:k:l:";

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to ZarnUpgrade.tar, default to mv hda1.tgz to ZarnUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

// Copies an option's argument into a run-state field; a value that does not
// fit is refused rather than cut (a cut volume path names another volume).
template <size_t N> bool SetText(char (&field)[N], const char *arg)
{
    if (std::strlen(arg) >= N) return false;
    std::memcpy(field, arg, std::strlen(arg) + 1);
    return true;
}

int BadOption(int opt)
{
    ZARN_LOG("updater: invalid option [%c]", opt);
    UPDTProgressSet(UPDT_PHASE_SETUP, UPDT_RECORD_BAD_OPTION);
    return UPDT_EXIT_BAD_OPTION;
}

int PrintHelp()
{
    ZARNLIBCHelpBannerPrint();
    for (const char *line : kUsage) std::printf("%s\n", line);
    std::fflush(stdout);
    return 0;
}

// -f and -b end the parse: the run is what was parsed and found so far,
// in the directory given.
const UPDTRun &RunIn(UPDTRun &run, const char *dir)
{
    UPDTUpdateDirResolve(run.options, dir, &run.facts);
    UPDTProcessRunSet(run);
    return UPDTProcessRun();
}

int FactoryOnly(const UPDTRun &run)
{
    if (int rc = UPDTUpdateDirEnter(run)) return rc;
    int group_abort = 0;
    return UPDTFactoryUpdate(run, &group_abort);
}

int BiosOnly(const UPDTRun &run)
{
    if (int rc = UPDTUpdateDirEnter(run)) return rc;
    if (UPDTBiosFailed(UPDTBiosUpgrade())) {
        ZARN_LOG("fail to upgrade BIOS");
        if (UPDTBiosRollBack() == 0) ZARN_LOG("fail to rollback bios");
        return UPDT_EXIT_FLASH;
    }
    return 0;
}

// Network install: the appliance runs from the installer, not from disk.
void NoteNetworkInstall(UPDTFacts *facts)
{
    if (UPDTPathExists(UPDT_INITRD)) return;
    facts->network_install = 1;
    if (UPDTPathExists(UPDT_TOOL_DISABLE_NCQ) && UPDTRunShell(UPDT_TOOL_DISABLE_NCQ).ok()) ZARN_LOG("Disable NCQ done");
}

int RecoverPatchCheck(const UPDTRun &run)
{
    char path[UPDT_RECOVER_MAX + sizeof(UPDT_RECOVER_PATCH)];
    std::snprintf(path, sizeof(path), "%s%s", run.options.recover_root, UPDT_RECOVER_PATCH);
    if (ZARNBootVerifyPatch(path) == 0) return 0;
    ZARN_LOG("fail to verify recover patch at %s", path);
    return UPDT_EXIT_BAD_OPTION;
}

// -d on a network install: the system on the disk against the -d archive.
int DiskCheck(const UPDTRun &run, const char *dir)
{
    static const char kRoot[] = UPDT_ROOT_MOUNT;
    int result = 0;
    UPDTScopedMount root(UPDTScopedMount::kSystem);
    if (!root.Mount()) {
        ZARN_LOG("fail to mount root partition at %s", kRoot);
        result = UPDT_VERR_ROOT_MOUNT;
    } else {
        UPDTSysInfo sys{};
        UPDTPatchInfo archive{};
        int err = 0;
        if (UPDTSysInfoGet(kRoot, &sys, &err) != 0) {
            result = 0; // no system on the disk to compare with
        } else if (UPDTPatchInfoGet(dir, &archive, &err) != 0 ||
                   UPDTVersionCheck(&sys, &archive, run.facts.network_install, 1, &err) != 0) {
            result = err;
        }
    }
    return result;
}

} // namespace

int UPDTMain(int argc, char **argv)
{
    UPDTRun run;
    UPDTOptions &o = run.options;
    // Longer than the update directory can be: the road then fails to enter
    // it (3) instead of entering a cut, wrong directory.
    if (argc > 0 && argv[0] && !SetText(o.argv0, argv[0])) o.argv0_too_long = 1;
    run.facts.boot_partitions = ZARNBootPartitionsExist();
    // Work files of every road go into a directory of the run's own.
    UPDTWorkDirMake();
    run.facts.emmc_boot = ZARNLIBCConfKeyIsYes("support_emmc_boot");
    ZARN_LOG("Start of the updater...");
    UPDTLogAppend("Start of the update...");

    int opt;
    while ((opt = ::getopt(argc, argv, kOptions)) != -1) {
        switch (opt) {
        case 'h':
            return PrintHelp();
        case 'g':
            o.group = 1;
            if (run.facts.emmc_boot) SetText(o.volume, "/tmp");
            break;
        case 'x':
            o.extract = 1;
            break;
        case 's':
            o.final_s = 1;
            break;
        case 'p':
            o.precheck = 1;
            o.program_path = argv[0];
            break;
        case 'v':
            if (!SetText(o.volume, optarg)) return BadOption(opt);
            break;
        case 'i':
            o.migration = 1;
            break;
        case 'r':
            o.small = 1;
            if (!SetText(o.volume, optarg)) return BadOption(opt);
            break;
        case 'd':
            o.check_disk = 1;
            if (!SetText(o.volume, optarg)) return BadOption(opt);
            break;
        case 'a':
            o.recover_check = 1;
            if (!SetText(o.recover_root, optarg)) return BadOption(opt);
            break;
        case 'f':
            return FactoryOnly(RunIn(run, optarg));
        case 'b':
            return BiosOnly(RunIn(run, optarg));
        case 'k':
            if (std::string_view(optarg) == "pre") {
                o.hook_pre = 1;
            } else if (std::string_view(optarg) == "post") {
                o.hook_post = 1;
            } else {
                ZARN_LOG("updater: invalid option for -k [pre/post]");
                UPDTProgressSet(UPDT_PHASE_SETUP, UPDT_RECORD_BAD_OPTION);
                return UPDT_EXIT_BAD_OPTION;
            }
            break;
        case 'l':
            if (*optarg && !SetText(o.lang, optarg)) return BadOption(opt);
            break;
        default:
            return BadOption(optopt ? optopt : opt);
        }
    }

    NoteNetworkInstall(&run.facts);
    UPDTUpdateDirResolve(o, nullptr, &run.facts);
    UPDTProcessRunSet(run);
    const UPDTRun &r = UPDTProcessRun();
    if (r.options.check_disk) {
        if (!r.facts.network_install) {
            ZARN_LOG("Bad parameters: is network install: %d", 0);
            return UPDT_EXIT_BAD_OPTION;
        }
        return DiskCheck(r, r.options.volume);
    }
    if (r.options.recover_check) return RecoverPatchCheck(r);
    if (!r.facts.network_install) {
        if (r.options.precheck) return UPDTPreCheck(r);
        if (r.options.hook_pre) return UPDTHooksRun(1);
        if (r.options.hook_post) return UPDTHooksRun(0);
    }
    return UPDTUpdateRoad(r);
}
