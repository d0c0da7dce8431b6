// The system-migration backup onto the system partition, end to end, called
// inside the appliance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/update_road_fixture.h"
#include "updater_base.h"
#include "updater_migration.h"
#include "updater_mount.h"
#include "updater_paths.h"
#include "updater_filelist.h"
#include "updater_runlock.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;
using zarn::test::Must;

constexpr const char *kUpd = "/volume1/upd@te";

class MigrationBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.CopyIn(zarn::test::BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        app_.LayOutSystem();
        // With RAID support the system partition is "/dev/md0".
        app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupportraid=\"yes\"\n");
        app_.AddBlockDevice("/dev/md0", 64 << 20, "ext4");
        app_.MakeDir(kUpd);
    }

    // Files of the update directory with their manifest lines.
    void Files(const std::vector<std::string> &names, const std::vector<std::string> &unlisted = {})
    {
        for (const auto &n : names) app_.WriteFile(std::string(kUpd) + "/" + n, "content of " + n + "\n");
        for (const auto &n : unlisted) app_.WriteFile(std::string(kUpd) + "/" + n, "unlisted\n");
        ASSERT_NO_FATAL_FAILURE(InAppliance(app_, [&] {
            std::string manifest;
            for (const auto &n : names) {
                char line[1024];
                ASSERT_EQ(ZARNCksumLineMake(kUpd, n.c_str(), line, sizeof line), 0) << n;
                manifest += line;
            }
            zarn::test::WriteFile(std::string(kUpd) + "/checksum.zarn", manifest);
        }));
    }

    // Inside the appliance: the update directory's file list.
    struct FileList {
        int rc = -1000;
        int count = -1;
        std::set<std::string> names;
    };
    static FileList List()
    {
        char names[UPDT_PATCH_NAMES_MAX][UPDT_PATCH_NAME_SIZE];
        FileList list;
        list.rc = UPDTPatchFileList(kUpd, names, sizeof names, &list.count);
        for (int i = 0; i < list.count; ++i) list.names.insert(names[i]);
        return list;
    }

    // The backup's result, run from the update directory.
    void ExpectBackup(int result) const
    {
        InAppliance(app_, [&] {
            ASSERT_EQ(::chdir(kUpd), 0);
            EXPECT_EQ(UPDTMigrationBackup(), result);
        });
    }

    bool RootMounted() const { return app_.Sh("grep -q ' /tmpRoot ' /proc/mounts").status == 0; }

    // Looks at the system partition from outside the updater.
    void MountSystem() const { ASSERT_EQ(app_.Sh("mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys").status, 0); }
    void UnmountSystem() const { ASSERT_EQ(app_.Sh("umount /mnt/sys").status, 0); }

    // The recovery patch on the system partition: its files with their
    // contents, and whether its manifest verifies.
    std::string Patch() const
    {
        return app_.Sh("cd /mnt/sys/.zarn/patch 2>/dev/null && find . -type f | sort | xargs -r md5sum").out;
    }
    void ExpectPatchVerifies() const
    {
        InAppliance(app_, [] { EXPECT_EQ(ZARNCksumCheckDir("/mnt/sys/.zarn/patch"), 0) << "the patch does not verify"; });
    }
    // Nothing but the patch itself is left in ".zarn".
    std::string ZarnDir() const { return app_.Sh("ls -A /mnt/sys/.zarn").out; }

    Appliance app_;
};

TEST_F(MigrationBackup, CopiesTheArchiveWithAManifestThatVerifies)
{
    Files({"VERSION", "zImage", "rd.gz", "a;b", "$(id)", "`id`", "-rf", "sas_fw_upgrade_tool/tool.bin"});
    app_.WriteFile(std::string(kUpd) + "/hda1.tgz", "system archive");
    app_.WriteFile(std::string(kUpd) + "/updater_manutil", "tool");
    app_.WriteFile(std::string(kUpd) + "/other/file", "not taken");
    // The names go through the list like any other.
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, 0);
        EXPECT_EQ(list.count, 8);
        EXPECT_EQ(list.names.count("$(id)"), 1u);
        EXPECT_EQ(list.names.count("hda1.tgz"), 0u);
        EXPECT_EQ(list.names.count("other"), 0u);
    });

    ExpectBackup(0);
    EXPECT_TRUE(app_.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    EXPECT_FALSE(RootMounted()) << "the backup releases its mount";

    MountSystem();
    InAppliance(app_, [] { EXPECT_EQ(ZARNCksumCheckDir("/mnt/sys/.zarn/patch"), 0); });
    for (const char *name : {"VERSION", "a;b", "$(id)", "`id`", "-rf", "sas_fw_upgrade_tool/tool.bin"})
        EXPECT_TRUE(app_.Exists(std::string("/mnt/sys/.zarn/patch/") + name)) << name;
    for (const char *name : {"hda1.tgz", "updater_manutil", "other"})
        EXPECT_FALSE(app_.Exists(std::string("/mnt/sys/.zarn/patch/") + name)) << name;
    // Nothing was run from a name.
    EXPECT_EQ(app_.Sh("ls / /volume1/upd@te /mnt/sys/.zarn/patch | grep -c '^uid=' || true").out, "0\n");
}

TEST_F(MigrationBackup, OnlyExcludedNamesFail)
{
    for (const char *n : {"hda1.tgz", "indexdb.txz", "Zarnova.sig", "configupdate"})
        app_.WriteFile(std::string(kUpd) + "/" + n, "x");
    app_.WriteFile(std::string(kUpd) + "/checksum.zarn", "");
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, 0);
        EXPECT_EQ(list.count, 0);
    });
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

// What a put-back cut short leaves in the update directory: the archive at
// its private name, or a fresh file's temporary beside that name. Neither
// is a file of the update, nor listed by its manifest; names that only
// begin like them are.
TEST_F(MigrationBackup, TheArchiveOnItsWayBackIsNotTaken)
{
    Files({"VERSION", "hda1.tgz.staging.old", "hda1.tgz.staging.Ab12C", "hda1.tgz.stagingAb12Cd"},
          {"hda1.tgz.staging", "hda1.tgz.staging.Ab12Cd"});
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, 0);
        EXPECT_EQ(list.names, (std::set<std::string>{"VERSION", "hda1.tgz.staging.old", "hda1.tgz.staging.Ab12C",
                                                     "hda1.tgz.stagingAb12Cd"}));
    });

    ExpectBackup(0);
    MountSystem();
    ExpectPatchVerifies();
    EXPECT_EQ(app_.Sh("ls /mnt/sys/.zarn/patch").out,
              "VERSION\nchecksum.zarn\nhda1.tgz.staging.Ab12C\nhda1.tgz.staging.old\nhda1.tgz.stagingAb12Cd\n");
    UnmountSystem();
}

TEST_F(MigrationBackup, MoreThanThirtyTwoNamesFailAtTheList)
{
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) names.push_back("f" + std::to_string(i));
    Files(names);
    InAppliance(app_, [] {
        const FileList list = List();
        EXPECT_EQ(list.rc, -7);
        EXPECT_EQ(list.count, 32);
    });
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("not enough space for rgszPathInfo[][]"));
    EXPECT_TRUE(app_.SyslogHas("fail to get system patch file names"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, NameMissingFromTheManifestFails)
{
    Files({"VERSION", "zImage"}, {"stray.bin"});
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("failed to get checksum, file(stray.bin), Error[1]"));
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());
}

TEST_F(MigrationBackup, RootAlreadyMountedIsUsedAndLeftMounted)
{
    Files({"VERSION"});
    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    ExpectBackup(0);
    EXPECT_TRUE(app_.SyslogHas("already mounted. dev=/dev/md0, path=/tmpRoot"));
    // Not mounted by this run, so not unmounted by it either.
    EXPECT_TRUE(RootMounted());
    EXPECT_TRUE(app_.Exists("/tmpRoot/.zarn/patch/VERSION"));
}

TEST_F(MigrationBackup, UnmountReleasesOnlyWhatThisRunMounted)
{
    InAppliance(app_, [] {
        EXPECT_EQ(UPDTRootMount("/dev/md0"), 0);
        EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0);
    });
    EXPECT_FALSE(RootMounted());
    // A failed mount leaves nothing to release.
    InAppliance(app_, [] {
        UPDTRootMount("/dev/nothere");
        EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0);
    });

    ASSERT_EQ(app_.Sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot").status, 0);
    InAppliance(app_, [] { EXPECT_EQ(UPDTUnmount(UPDT_ROOT_MOUNT), 0); });
    EXPECT_TRUE(RootMounted());
}

// What stands at "/tmpRoot" before the backup, and whether the backup holds
// the run lock: only a run under the lock takes over a left mount of the
// system partition, and only that one.
struct LeftMountCase {
    const char *name;
    const char *mount; // mounts at /tmpRoot before the backup
    bool run_lock;
    const char *after; // the devices mounted at /tmpRoot after it
};

void PrintTo(const LeftMountCase &c, std::ostream *os) { *os << c.name; }

class MigrationLeftMount : public MigrationBackup, public ::testing::WithParamInterface<LeftMountCase> {};

TEST_P(MigrationLeftMount, IsTakenOverOnlyWhenItIsTheSystemPartitionUnderTheRunLock)
{
    const LeftMountCase &c = GetParam();
    Files({"VERSION"});
    Must(app_.Sh(std::string("mkdir -p /tmpRoot && ") + c.mount), "left mount");
    InAppliance(app_, [&] {
        ASSERT_EQ(::chdir(kUpd), 0);
        zarn::UniqueFd lock;
        if (c.run_lock) {
            lock = UPDTRunLock();
            ASSERT_TRUE(lock);
        }
        EXPECT_EQ(UPDTMigrationBackup(), 0);
    });
    EXPECT_EQ(zarn::test::MountedAt(app_, "/tmpRoot"), c.after);
    MountSystem();
    ExpectPatchVerifies();
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, MigrationLeftMount,
    ::testing::Values(LeftMountCase{"SystemPartitionUnderTheRunLock", "mount /dev/md0 /tmpRoot", true, ""},
                      LeftMountCase{"SystemPartitionWithoutTheRunLock", "mount /dev/md0 /tmpRoot", false,
                                    "/dev/md0\n"},
                      LeftMountCase{"OtherFileSystemUnderTheRunLock", "mount -t tmpfs other /tmpRoot", true,
                                    "other\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MigrationBackup, MissingSystemPartitionFails)
{
    app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
    Files({"VERSION"});
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas("mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"));
    EXPECT_TRUE(app_.SyslogHas("fail to mount root partition at /tmpRoot"));
}

TEST_F(MigrationBackup, ManifestLinesAreTakenByTheirPathAlone)
{
    // As an archive ships them: every file has its line, the excluded
    // manufacturing tool and the files of other directories too.
    Files({"VERSION", "updater", "updater_manutil", "Updater.cfg", "other/updater", "sas_fw_upgrade_tool/tool.bin",
           "sas_fw_upgrade_tool_v1/tool.bin", "rd.gz"});
    ExpectBackup(0);
    EXPECT_TRUE(app_.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));

    MountSystem();
    EXPECT_EQ(app_.Sh("awk '{ print $3 }' /mnt/sys/.zarn/patch/checksum.zarn | sort").out,
              "Updater.cfg\nVERSION\nrd.gz\nsas_fw_upgrade_tool/tool.bin\nupdater\n");
    ExpectPatchVerifies();
    // The recovery check of the updater itself accepts it.
    app_.CopyIn(zarn::test::BuiltProgram("updater/updater"), "/usr/local/bin/updater");
    const auto check = app_.Run({"/usr/local/bin/updater", "-a", "/mnt/sys"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_FALSE(app_.SyslogHas("fail to verify recover patch"));
}

TEST_F(MigrationBackup, ReplacesThePreviousPatchWhole)
{
    Files({"VERSION", "zImage", "old.bin"});
    ExpectBackup(0);
    app_.Remove(std::string(kUpd) + "/old.bin");
    Files({"VERSION", "zImage", "new.bin"});
    ExpectBackup(0);

    MountSystem();
    ExpectPatchVerifies();
    EXPECT_TRUE(app_.Exists("/mnt/sys/.zarn/patch/new.bin"));
    EXPECT_FALSE(app_.Exists("/mnt/sys/.zarn/patch/old.bin")) << "a file of the previous patch stayed";
    EXPECT_EQ(ZarnDir(), "patch\n");
}

// A backup that fails, each cause struck for real after a good backup of an
// older archive: the older patch stays whole and nothing half-built is left.
class MigrationBackupFails;
struct KeptCase {
    const char *name;
    std::function<void(MigrationBackupFails &)> cause;
    const char *logged;
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

class MigrationBackupFails : public MigrationBackup, public ::testing::WithParamInterface<KeptCase> {
public:
    Appliance &box() { return app_; }
    void Archive(const std::vector<std::string> &names, const std::vector<std::string> &unlisted = {})
    {
        Files(names, unlisted);
    }
};

TEST_P(MigrationBackupFails, KeepsThePreviousPatch)
{
    const KeptCase &c = GetParam();
    Files({"VERSION", "zImage"});
    ExpectBackup(0);
    MountSystem();
    const std::string before = Patch();
    ASSERT_NE(before, "");
    UnmountSystem();

    // The newer archive has one file more; the cause strikes while it is
    // copied.
    c.cause(*this);
    ExpectBackup(-1);
    EXPECT_TRUE(app_.SyslogHas(c.logged)) << "the cause did not strike: " << c.logged;
    EXPECT_TRUE(app_.SyslogHas("fail to back up image to /tmpRoot/.zarn/patch"));
    EXPECT_FALSE(RootMounted());

    MountSystem();
    EXPECT_EQ(Patch(), before) << "the previous patch was not kept";
    ExpectPatchVerifies();
    EXPECT_EQ(ZarnDir(), "patch\n") << "a half-built copy stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, MigrationBackupFails,
    ::testing::Values(
        KeptCase{"NameMissingFromTheManifest",
                 [](MigrationBackupFails &t) { t.Archive({"VERSION", "zImage", "new.bin"}, {"stray.bin"}); },
                 "failed to get checksum, file(stray.bin)"},
        KeptCase{"NoRoomForTheCopy",
                 [](MigrationBackupFails &t) {
                     t.Archive({"VERSION", "zImage", "new.bin", "big.bin"});
                     t.box().WriteFile(std::string(kUpd) + "/big.bin", std::string(8 << 20, 'b'));
                     // Room for the small files, not for the big one.
                     Must(t.box().Sh("mkdir -p /mnt/fill && mount /dev/md0 /mnt/fill && "
                                     "{ dd if=/dev/zero of=/mnt/fill/filler bs=1M 2>/dev/null || true; } && "
                                     "truncate -s -1M /mnt/fill/filler && umount /mnt/fill"),
                          "fill the system partition");
                 },
                 "fail to backup image files. file(big.bin)"},
        KeptCase{"ManifestLineThatDoesNotMatchItsFile",
                 [](MigrationBackupFails &t) {
                     t.Archive({"VERSION", "zImage", "new.bin"});
                     Must(t.box().Sh("cd /volume1/upd@te && awk '$3 == \"zImage\" { $5 = $5 + 1 } { print }' "
                                     "checksum.zarn > m && mv m checksum.zarn"),
                          "spoil the zImage line");
                 },
                 "failed to verify recover patch (/tmpRoot/.zarn/patch.new)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MigrationBackup, SwapCutShortGivesTheOldCopyBack)
{
    Files({"VERSION", "zImage"});
    ExpectBackup(0);
    MountSystem();
    const std::string before = Patch();
    // Cut after the old copy was set aside, with a half-built new one.
    Must(app_.Sh("cd /mnt/sys/.zarn && mv patch patch.old && mkdir patch.new && echo half > patch.new/zImage"),
         "cut swap");
    UnmountSystem();

    Files({"VERSION", "zImage"}, {"stray.bin"});
    ExpectBackup(-1);
    MountSystem();
    EXPECT_EQ(Patch(), before);
    EXPECT_EQ(ZarnDir(), "patch\n");
    UnmountSystem();

    // Cut after the new copy was renamed in: the old one aside goes.
    MountSystem();
    Must(app_.Sh("cp -a /mnt/sys/.zarn/patch /mnt/sys/.zarn/patch.old"), "old copy aside");
    UnmountSystem();
    app_.Remove(std::string(kUpd) + "/stray.bin");
    ExpectBackup(0);
    MountSystem();
    ExpectPatchVerifies();
    EXPECT_EQ(ZarnDir(), "patch\n");
}

// The whole updater run over the system-migration backup.
class MigrationRoad : public zarn::test::UpdateRoad {
protected:
    static constexpr auto kEventWait = std::chrono::seconds(120);
    static constexpr const char kBackupCopy[] = "/tmpRoot/.zarn/patch.new";

    // /bin/cp runs `step` (a shell line) before it copies into the backup
    // for the first time.
    void AtFirstBackupCopy(const std::string &step) const
    {
        Must(box.Sh("cp -p /bin/cp /bin/cp.real"), "keep cp");
        box.WriteFile("/bin/cp",
                      std::string("#!/bin/sh\ncase \"$*\" in *'") + kBackupCopy +
                          "'*) [ -e /run/backup-met ] || { : > /run/backup-met; " + step + "; };; esac\n"
                          "exec /bin/cp.real \"$@\"\n",
                      0755);
    }
    void RestoreCp() const { Must(box.Sh("/bin/cp.real -f /bin/cp.real /bin/cp && rm -f /bin/cp.real"), "restore cp"); }
    std::string RootMount() const { return zarn::test::MountedAt(box, "/tmpRoot"); }

    // The recovery patch that the run left on the system partition verifies.
    void ExpectPatchVerifies() const
    {
        const auto r = zarn::test::OnPartition(box, "/dev/md0", "test -s .zarn/patch/checksum.zarn && ls .zarn", true);
        EXPECT_EQ(r.out, "patch\n") << r.err;
    }
};

TEST_F(MigrationRoad, RetryAfterAKillDuringTheBackupReleasesTheDeadRunsMount)
{
    Prepare();
    // The first run stops for good at its first copy, after telling its
    // own pid and the updater's.
    AtFirstBackupCopy("echo $$ $PPID > /run/.at; mv /run/.at /run/at-backup; exec sleep 600");
    auto first = std::async(std::launch::async, [&] { return box.Run({zarn::test::kUpdater, "-x"},
                                                                     zarn::test::UpdaterRunOptions()); });
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return box.Exists("/run/at-backup"); }, kEventWait))
        << "the backup was not reached";
    int tool = 0, updater = 0;
    std::istringstream(box.ReadFile("/run/at-backup")) >> tool >> updater;
    ASSERT_GT(updater, 1);
    Must(box.Sh("kill -9 " + std::to_string(updater)), "kill the updater");
    EXPECT_EQ(first.get().status, 128 + 9);
    if (tool > 1) box.Sh("kill -9 " + std::to_string(tool));
    RestoreCp();
    ASSERT_EQ(RootMount(), "/dev/md0\n") << "the dead run's mount";

    const auto r = Update({"-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.SyslogHas("/dev/md0 left mounted at /tmpRoot; this run unmounts it"));
    EXPECT_TRUE(box.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    EXPECT_EQ(RootMount(), "") << "the retry left the system partition mounted";
    ExpectPatchVerifies();
}

// A local user holds "/tmpRoot" busy while the backup runs; the line runs as
// that user once the backup lets it in.
struct BusyCase {
    const char *name;
    const char *hold;
};

void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class MigrationRoadBusy : public MigrationRoad, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(MigrationRoadBusy, UserCannotKeepTheSystemPartitionMounted)
{
    const BusyCase &c = GetParam();
    Prepare();
    // The user's process is the user's own, started apart from the update,
    // so nothing the update started is it.
    Must(box.Sh("mkfifo -m 0666 /run/walk-in"), "fifo");
    const auto started = box.Sh(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '"
                                            "read go < /run/walk-in; ") +
                                c.hold + "' </dev/null >/dev/null 2>&1 & echo $! > /run/user.pid");
    ASSERT_EQ(started.status, 0) << started.err;
    // The backup goes on once the user holds.
    AtFirstBackupCopy("u=$(cat /run/user.pid); echo go > /run/walk-in; "
                      "until ls -l /proc/$u/cwd /proc/$u/fd/ 2>/dev/null | grep -q ' /tmpRoot$'; do "
                      "kill -0 $u 2>/dev/null || break; sleep 0.01; done");
    const auto r = Update({"-x"});
    RestoreCp();
    std::string user = box.ReadFile("/run/user.pid");
    user = user.substr(0, user.find('\n'));
    const bool holding = box.Sh("kill -0 " + user).status == 0;
    EXPECT_TRUE(holding) << "the user's process was not there";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    EXPECT_TRUE(box.SyslogHas("/tmpRoot is busy: synced and detached it"));
    EXPECT_EQ(RootMount(), "") << "the busy mount stayed";
    // Gone, with its hold on the detached file system.
    box.Sh("kill -9 " + user + "; while readlink /proc/" + user + "/cwd >/dev/null 2>&1; do sleep 0.01; done");
    ExpectPatchVerifies();
}

INSTANTIATE_TEST_SUITE_P(Users, MigrationRoadBusy,
                         ::testing::Values(BusyCase{"WorkingDirectory", "cd /tmpRoot && exec sleep 600"},
                                           BusyCase{"OpenDirectory", "exec 3</tmpRoot; cd /; exec sleep 600"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
