// The update road: analysis, flash phase, post-action, rollback and the end
// of a run.
#include "updater_road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "updater_analysis.h"
#include "updater_base.h"
#include "updater_bios.h"
#include "updater_bootpatch.h"
#include "updater_codes.h"
#include "updater_factory.h"
#include "updater_files.h"
#include "updater_flush.h"
#include "updater_migration.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_progress.h"
#include "updater_run.h"
#include "updater_rungroup.h"
#include "updater_runlock.h"
#include "updater_seams.h"
#include "updater_stage.h"
#include "updater_workdir.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kSuccessText[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr const char kDumpScriptName[] = ".@DDPGDUMP.sh";
constexpr int kVerifyAttempts = 5;

// Exactly as the appliance ships it: every line ends in a blank.
constexpr const char kDumpScriptText[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=`/usr/bin/readlink ${_PGDATA}` \n"
    "if [ -f /usr/zarn/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "    PGSQL_SCRIPT=/usr/zarn/etc.defaults/rc.sysv/S20pgsql.sh \n"
    "else \n"
    "    PGSQL_SCRIPT=/usr/zarn/etc.defaults/rc.sysv/pgsql.sh \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > ${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";

enum class Next { kEnd, kRollback, kFail };

// The run's own state, from the start of the road to its end.
struct Road {
    explicit Road(const UPDTRun &r) : run(r) {}
    const UPDTRun &run;
    zarn::UniqueFd start_dir; // where the run started, to come back to
    UPDTPatchInfo archive{};
    bool skip_rollback = false; // the archive asks for no flash phase
    char phase = UPDT_PHASE_SETUP;
    // Working image tables; each row count stays 0 until the flash phase
    // copies the table in.
    UPDTImageRow boot_table[UPDT_IMAGE_ROWS] = {}; // boot partition
    int boot_rows = 0;
    UPDTImageRow emmc_table[UPDT_IMAGE_ROWS] = {}; // eMMC boot partition
    int emmc_rows = 0;
};

// Steps 1 and 2 of the road; the flash phase repeats them.
int EnterUpdateDirectory(Road &road)
{
    zarn::UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here) {
        ZARN_LOG("fail to open current directory. errno=%d, %s", errno, std::strerror(errno));
        return UPDT_EXIT_NO_START_DIR;
    }
    // The flash phase enters again: keep the first descriptor, the one the
    // run must return to.
    if (!road.start_dir) road.start_dir = std::move(here);

    // Resolved once at the start; the flash phase enters the same absolute
    // directory again.
    return UPDTUpdateDirEnter(road.run);
}

int SmallUpdateModelCheck(const UPDTRun &run)
{
    UPDTSysInfo sys{};
    int err = 0;
    bool ok = UPDTSysInfoGet(UPDT_SYS_ROOT, &sys, &err) == 0;
    if (ok) {
        const std::string version = UPDTInUpdateDir(run, UPDT_ARCHIVE_VERSION);
        struct stat st;
        char unique[129] = {};
        // Checked and read on one descriptor: no link, no FIFO.
        const zarn::UniqueFd fd = zarn::TrustedFileOpen(version.c_str(), ZARN_TRUST_ANY_OWNER, &st);
        if (!fd || st.st_size == 0 || !(st.st_mode & S_IRUSR)) {
            ZARN_LOG("the file [%s] is not exist", version.c_str());
            ok = false;
        } else if (ZARNLIBCFileGetKeyValue(zarn::DescriptorPath(fd.get()).c_str(), "unique", unique, sizeof(unique),
                                           0) <= 0) {
            ZARN_LOG("Fail to Read Patch Unique");
            ok = false;
        } else if (::strncasecmp(unique, sys.unique, 128) != 0) {
            ZARN_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
            ok = false;
        }
    }
    if (!ok) {
        ZARN_LOG("fail to analyze smallupdate Unique");
        return UPDT_VERR_MODEL;
    }
    return 0;
}

int Analysis(Road &road)
{
    const UPDTOptions &o = road.run.options;
    if (!o.small && !o.group) {
        int rc = UPDTAnalyze(road.run, &road.archive);
        if (rc != 0) ZARN_LOG("fail to analyze, error = %d, %s", rc, std::strerror(errno));
        return rc;
    }
    if (o.small) return SmallUpdateModelCheck(road.run);
    return 0;
}

void RunManufacturingTool(const UPDTRun &run)
{
    const std::string tool = UPDTInUpdateDir(run, UPDT_MANUFACTURING_TOOL);
    if (!UPDTPathExists(tool.c_str())) return;
    ZARN_LOG("%s exist, execute %s", tool.c_str(), tool.c_str());
    if (!UPDTRunArgv({tool.c_str(), run.facts.update_dir, run.options.volume}, UPDT_RUN_AT_ROOT).ok())
        ZARN_LOG("Fail to execute %s", tool.c_str());
}

// The boot loader's own update script, run when the archive ships one.
int BootLoaderScript(const UPDTRun &run)
{
    static const char kStep[] = "ZARNRedBootUpdCheckAndApply";
    static const char kScript[] = "uboot_do_upd.sh";
    if (!UPDTPathExists(UPDTInUpdateDir(run, kScript).c_str())) {
        ZARN_LOG_IN(kStep, "Skip bootloader update, no %s exists", kScript);
        return 0;
    }
    const char *cmd = run.options.group ? UPDT_TOOL_SH " uboot_do_upd.sh -g" : UPDT_TOOL_SH " uboot_do_upd.sh";
    if (UPDTRunShell(cmd).raw() == UPDTWaitStatus::kNoChild) {
        ZARN_LOG_IN_BARE(kStep, ":Execute %s Error", cmd);
        ZARN_LOG("fail to check if the uboot update is needed");
        return UPDT_EXIT_BOOT_SETUP;
    }
    return 0;
}

// What a step of the road ends with, and where the road goes next.
struct StepResult {
    int result = 0;
    Next next = Next::kEnd;
};

StepResult FailNext(int rc) { return {rc, Next::kFail}; }
StepResult RollBackNext(int rc) { return {rc, Next::kRollback}; }

StepResult FlashBootPartition(Road &road)
{
    const UPDTRun &run = road.run;
    const UPDTOptions &o = run.options;
    UPDTImageRow *table = road.boot_table;
    const int rows = road.boot_rows;
    // Held from here to the verified boot files; every way out releases it.
    UPDTScopedMount boot(UPDTScopedMount::kBoot);
    if (!boot.Mount()) {
        ZARN_LOG("fail to unlock boot partition");
        return FailNext(UPDT_EXIT_FLASH);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 10);
    if (ZARNBootInitPatch(table, rows) != 0) {
        ZARN_LOG("fail to initialize patch info");
        return FailNext(UPDT_EXIT_BOOT_SETUP);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 30);
    if (!o.group && UPDTBootBackupPatch(run, table, rows) != 0) {
        ZARN_LOG("failed to backup images");
        return FailNext(UPDT_EXIT_BOOT_BACKUP);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 40);
    for (int attempt = 0;; ++attempt) {
        if (UPDTBootInstallPatch(run, table, rows, o.small) != 0) {
            ZARN_LOG("failed to install images");
            if (!o.group) UPDTBootRestorePatch(run, table, rows);
            return FailNext(UPDT_EXIT_BOOT_INSTALL);
        }
        UPDTProgressSet(UPDT_PHASE_FLASH, 60);
        if (o.small) break;
        // The partition is checked as the next boot will find it.
        if (!boot.Remount(kSettle)) {
            ZARN_LOG("fail to unlock boot partition");
            // New boot files are in place but unverified: they must go.
            if (!o.group) return RollBackNext(UPDT_EXIT_FLASH);
            return FailNext(UPDT_EXIT_FLASH);
        }
        if (ZARNBootVerifyPatch(UPDT_BOOT_MOUNT) == 0) break;
        ZARN_LOG("failed to verify images, retry %d", attempt);
        if (o.group) return FailNext(UPDT_EXIT_FLASH);
        if (attempt + 1 >= kVerifyAttempts) {
            return RollBackNext(UPDT_EXIT_FLASH);
        }
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 70);
    if (boot.Release() != 0) ZARN_LOG("fail to lock boot partition");
    UPDTProgressSet(UPDT_PHASE_FLASH, 80);
    int group_abort = 0;
    const int factory = UPDTFactoryUpdate(run, &group_abort);
    if (group_abort) return FailNext(factory);
    if (factory != 0) {
        ZARN_LOG("fail to upgrade factory partition");
        return RollBackNext(UPDT_EXIT_FLASH);
    }
    if (o.group && UPDTPathExists(UPDTInUpdateDir(run, UPDT_GROUP_FACTORY_MARKER).c_str()) && UPDTFactoryGroupCopy(run) != 0) {
        ZARN_LOG("fail to specially upgrade factory partition");
        return RollBackNext(UPDT_EXIT_FLASH);
    }
    const int bios = UPDTBiosUpgrade();
    if (UPDTBiosFailed(bios)) {
        ZARN_LOG("fail to upgrade BIOS");
        return RollBackNext(UPDT_EXIT_FLASH);
    }
    if (bios == 1) {
        UPDTProgressSet(UPDT_PHASE_FLASH, 90);
        UPDTSettle(kSettle);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 100);
    return {};
}

// The eMMC flash's steps on the mounted boot files; the caller unmounts.
StepResult EmmcSteps(const UPDTRun &run, UPDTImageRow *table, int rows, const char *mount)
{
    const UPDTOptions &o = run.options;
    UPDTProgressSet(UPDT_PHASE_FLASH, 10);
    if (ZARNBootInitPatch(table, rows) != 0) {
        ZARN_LOG("Fail to initialize patch info");
        return FailNext(UPDT_EXIT_BOOT_SETUP);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 20);
    if (!o.group && UPDTBootBackupPatch(run, table, rows) != 0) {
        ZARN_LOG("failed to backup images");
        return FailNext(UPDT_EXIT_BOOT_BACKUP);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 30);
    if (UPDTBootInstallPatch(run, table, rows, o.small) != 0) {
        ZARN_LOG("failed to install images");
        UPDTBootRestorePatch(run, table, rows);
        return FailNext(UPDT_EXIT_BOOT_INSTALL);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 40);
    if (ZARNBootVerifyPatch(mount) != 0) {
        ZARN_LOG("failed to verify images");
        UPDTBootRestorePatch(run, table, rows);
        return FailNext(UPDT_EXIT_FLASH);
    }
    UPDTProgressSet(UPDT_PHASE_FLASH, 50);
    return {};
}

StepResult FlashEmmc(Road &road)
{
    // A failed mount (logged) does not stop the steps.
    UPDTScopedMount emmc(UPDTScopedMount::kEmmc);
    emmc.Mount();
    return EmmcSteps(road.run, road.emmc_table, road.emmc_rows, UPDT_BOOT_MOUNT);
}

StepResult FlashPhase(Road &road)
{
    const UPDTFacts &facts = road.run.facts;
    ZARN_LOG("==== Start flash update ====");
    ZARN_LOG("This is X86 platform");
    if (facts.boot_partitions) {
        for (const char *name : {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"}) {
            if (UPDTBootFileRemove(name) < 0) return FailNext(UPDT_EXIT_FLASH);
        }
        road.boot_rows = UPDTImageTableCopy(road.boot_table);
        ZARN_LOG("The ZarnBoot partitions exist.");
    } else if (facts.emmc_boot) {
        road.emmc_rows = UPDTImageTableCopy(road.emmc_table);
        ZARN_LOG("The Emmc exist.");
    }
    if (int rc = EnterUpdateDirectory(road)) return FailNext(rc);
    UPDTProgressSet(UPDT_PHASE_SETUP, 10);
    UPDTProgressSet(UPDT_PHASE_FLASH, 0);
    road.phase = UPDT_PHASE_FLASH;
    if (int rc = BootLoaderScript(road.run)) return FailNext(rc);
    StepResult r;
    if (facts.boot_partitions)
        r = FlashBootPartition(road);
    else if (facts.emmc_boot)
        r = FlashEmmc(road);
    if (r.next != Next::kEnd) return r;
    ZARN_LOG("==== Finish flash update ====");
    return {};
}

// Builds up to 5873 keep their database in a format the new system cannot
// read: dump it first.
void DatabaseDump()
{
    const std::string script = UPDTWorkFile(kDumpScriptName);
    const char *kDumpScript = script.c_str();
    char build[256] = {};
    if (UPDTRunningBuildRead(build, sizeof(build)) <= 0) {
        ZARN_LOG("Failed to get build number");
        ZARN_LOG("Failed to dump pgsql database.");
        ::unlink(kDumpScript);
        return;
    }
    char *end = nullptr;
    const long number = std::strtol(build, &end, 10);
    if (end == build || *end != '\0' || number > 5873) {
        ::unlink(kDumpScript);
        return;
    }
    bool ok = false;
    // A fresh file in the run's own work directory.
    zarn::UniqueFd fd = UPDTFreshFileCreate(kDumpScript, 0700);
    if (!fd) {
        ZARN_LOG("failed to create script for upgrading PostgreSQL [%m]");
    } else {
        const size_t len = sizeof(kDumpScriptText) - 1;
        const bool written = ::write(fd.get(), kDumpScriptText, len) == static_cast<ssize_t>(len);
        const bool closed = fd.close() == 0;
        if (!written || !closed) {
            ZARN_LOG("failed to create script for upgrading PostgreSQL [%m]");
        } else if (!UPDTRunArgv({UPDT_TOOL_SH, kDumpScript}, UPDT_RUN_AT_ROOT).ok()) {
            ZARN_LOG("failed to dump database" ZARN_ERR_FMT, ZARN_ERR_ARGS);
        } else {
            ok = true;
        }
    }
    if (!ok) ZARN_LOG("Failed to dump pgsql database.");
    ::unlink(kDumpScript);
}

StepResult PostAction(Road &road)
{
    const UPDTRun &run = road.run;
    const UPDTOptions &o = run.options;
    road.phase = UPDT_PHASE_POST;
    UPDTProgressSet(UPDT_PHASE_POST, 0);
    if (!o.group && (o.migration || !o.small) && !ZARNLIBCConfUsbQarvel()) {
        if (UPDTMigrationBackup() != 0 && ZARNLIBCConfSupportDualHead()) {
            ZARN_LOG("Failed to backup image");
            return RollBackNext(UPDT_EXIT_MIGRATION);
        }
    }
    if (!o.group && !o.small) {
        if (UPDTArchiveStage(run, &road.archive, o.extract) < 0) {
            ZARN_LOG("Fail to move/extract hda1 and packages!!");
            return RollBackNext(UPDT_EXIT_STAGE);
        }
    } else if (o.small) {
        const std::string tool = UPDTInUpdateDir(run, UPDT_SAS_TOOL);
        if (UPDTPathExists(tool.c_str())) {
            const std::string target = std::string(run.options.volume) + "/" UPDT_SAS_TOOL;
            if (UPDTPathExists(target.c_str()) &&
                !UPDTRunArgv({UPDT_TOOL_RM, "-rf", target.c_str()}, UPDT_RUN_AT_ROOT).ok())
                ZARN_LOG("remove %s fail [%m]", target.c_str());
            if (UPDTExecute({UPDT_TOOL_CP, "-rf", tool.c_str(), target.c_str()}) != 0) {
                char text[1024];
                ZARN_LOG("%s fail.", UPDTArgvText({UPDT_TOOL_CP, "-rf", tool.c_str(), target.c_str()}, text, sizeof text));
            }
        }
    }
    UPDTProgressSet(UPDT_PHASE_POST, 100);
    ZARN_LOG("==== Finish updater post-action ====");
    DatabaseDump();
    road.phase = o.final_s ? UPDT_PHASE_DONE_S : UPDT_PHASE_DONE;
    UPDTProgressSet(road.phase, 0);
    ZARN_LOG("%s", kSuccessText);
    UPDTLogAppend(kSuccessText);
    return {};
}

// false when the boot partition cannot be mounted: nothing is restored and
// the backup stays for a later attempt.
bool UndoFlash(Road &road)
{
    if (road.skip_rollback || road.run.options.group) return true;
    UPDTScopedMount boot(UPDTScopedMount::kBoot);
    if (!boot.Mount()) {
        ZARN_LOG("fail to rollback flash (mount)");
        return false;
    }
    if (UPDTBiosRollBack() == 0) ZARN_LOG("fail to rollback bios");
    if (UPDTBootRestorePatch(road.run, road.boot_table, road.boot_rows) != 0) ZARN_LOG("fail to rollback flash (restore)");
    if (boot.Release() != 0) ZARN_LOG("fail to rollback flash (unmount)");
    UPDTVolumeClean(road.run);
    return true;
}

// Build 7135 left the "nxm-upgrade" reason in every package's service
// configuration; a failed update must not leave packages held back by it.
void ResetUpgradeReason()
{
    static const char kUpgradeReason[] = "nxm-upgrade";
    static const int kCustomInfo = 0x80; // the service's "custom" array
    char build[16] = {};
    if (UPDTRunningBuildRead(build, sizeof(build)) <= 0) {
        ZARN_LOG("Failed to get build number " ZARN_ERR_FMT, ZARN_ERR_ARGS);
        return;
    }
    if (std::strcmp(build, "7135") != 0) {
        ZARN_LOG("No need to reset reason for v.%s ", build);
        return;
    }
    ZARN_LOG("Start reset reason for v.%s ", build);
    zarn::UniqueSzList services(ZARNLIBCSzListAlloc(1024));
    zarn::UniqueSzList custom(ZARNLIBCSzListAlloc(1024));
    if (!services || !custom) {
        ZARN_LOG("Failed to alloc list " ZARN_ERR_FMT, ZARN_ERR_ARGS);
        return;
    }
    if (ZARNServiceEnum(zarn::InOutParam(services)) != 0) {
        ZARN_LOG("Failed to enum service " ZARN_ERR_FMT, ZARN_ERR_ARGS);
        return;
    }
    for (int i = 0; i < services->count; ++i) {
        const char *name = ZARNLIBCSzListGet(services.get(), i);
        if (!name || !ZARNServiceIsPackage(name)) continue;
        ZARNLIBCSzListClear(custom.get());
        if (ZARNServiceCfgConfigInfoGet(name, kCustomInfo, zarn::InOutParam(custom)) != 0) {
            ZARN_LOG("Failed to get info of %s " ZARN_ERR_FMT, name, ZARN_ERR_ARGS);
            continue;
        }
        const int at = ZARNLIBCSzListFind(custom.get(), kUpgradeReason);
        if (at < 0) continue;
        if (!ZARNLIBCSzListRemove(custom.get(), at) || ZARNServiceCfgConfigInfoSet(name, kCustomInfo, custom.get()) != 0)
            ZARN_LOG("Failed to reset %s " ZARN_ERR_FMT, name, ZARN_ERR_ARGS);
    }
}

int ReturnToStart(Road &road, int result)
{
    if (!road.start_dir) return result;
    if (::fchdir(road.start_dir.get()) != 0) result = UPDT_EXIT_NO_RETURN;
    road.start_dir.reset();
    return result;
}

// Records the failure, back in the directory the run started in.
int EndFailed(Road &road, int result)
{
    result = ReturnToStart(road, result);
    ResetUpgradeReason();
    char text[64];
    std::snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", result);
    ZARN_LOG("%s", text);
    UPDTLogAppend(text);
    if (UPDTRootFsFlush() != 0) ZARN_LOG("Failed to flush root fs");
    UPDTProgressSet(road.phase, -result);
    return result;
}

int EndRun(Road &road, int result)
{
    const char *volume = road.run.options.volume;
    const std::string backup = std::string(volume) + "/" UPDT_BACKUP_DIR;
    // What is staged and restored must be on the volume before the backup
    // goes and before success is reported.
    UPDTSyncFs(volume);
    const int rm = UPDTRunArgv({UPDT_TOOL_RM, "-rf", backup.c_str()}, UPDT_RUN_AT_ROOT).exit_status();
    if (rm != 0) ZARN_LOG("fail to remove %s [%d]", backup.c_str(), rm);
    // A backup that outlives the final record would be taken for the old
    // state of the next run.
    UPDTSyncFs(volume);
    result = ReturnToStart(road, result);
    if (result != 0) return EndFailed(road, result);
    if (UPDTRootFsFlush() != 0) ZARN_LOG("Failed to flush root fs");
    UPDTProgressSet(road.phase, 0);
    return 0;
}

} // namespace

int UPDTUpdateRoad(const UPDTRun &run)
{
    // One update at a time, from before the analysis to the last record.
    const zarn::UniqueFd lock = UPDTRunLock();
    zarn::Cleanup work = [] { UPDTWorkDirRemove(); };
    Road road(run);
    // Unlocked, the recorded group may be that of a run still alive.
    if (!lock) {
        ZARN_LOG("the update lock %s cannot be taken; no update without it", UPDT_RUN_LOCK);
        return EndFailed(road, UPDT_EXIT_FLASH);
    }
    // Nothing of an earlier run may act beside this one.
    if (!UPDTRunGroup::ClearEarlier()) return EndFailed(road, UPDT_EXIT_FLASH);
    UPDTRunGroup group;
    group.Make();
    if (int rc = EnterUpdateDirectory(road)) return EndFailed(road, rc);
    // Every step below reads the update directory: none may meet the
    // archive on its way back from a run cut short.
    UPDTArchiveReturnedSettle(run);
    if (int rc = Analysis(road)) return EndFailed(road, rc);
    RunManufacturingTool(run);

    StepResult r;
    if (UPDTPathExists(UPDTInUpdateDir(run, UPDT_NO_FLASH_MARKER).c_str())) {
        ZARN_LOG("==== Skip flash update ====");
        road.skip_rollback = true;
    } else {
        r = FlashPhase(road);
    }
    if (r.next == Next::kEnd) r = PostAction(road);
    switch (r.next) {
    case Next::kEnd:
        return EndRun(road, r.result);
    case Next::kRollback:
        if (!UndoFlash(road)) return EndFailed(road, r.result);
        return EndRun(road, r.result);
    case Next::kFail:
        break;
    }
    return EndFailed(road, r.result);
}
