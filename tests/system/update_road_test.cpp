// The whole update road of the real updater on a simulated appliance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/mounts.h"
#include "system/sample_archive.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Appliance;
using zarn::test::RunResult;
using zarn::test::SampleArchive;
using zarn::test::kExtracting;
using zarn::test::kFlashRecords;
using zarn::test::kFullRoad;
using zarn::test::kStagedPostAction;
using zarn::test::kWholeRoad;
using zarn::test::Road;
using zarn::test::UpdateRoad;

// Judges one run from four sides: the progress records, the update log, the files on the three
// partitions, and what is left on the volume. The default sample archive is build 7400 and the
// running system 7321, as the log line below spells out.
TEST_F(UpdateRoad, WholeUpdateInstallsAndStagesEverything)
{
    Prepare();
    auto r = Update();
    ASSERT_EQ(r.status, 0) << Seen() << r.err;
    // LastRecord cuts at the first space only, so the colon stays ("R:0:"), while UpdateWith
    // strips it from the records it collects ("R:0").
    EXPECT_EQ(LastRecord(), "R:0:");
    // This check lets road entries go unwritten: it passes over P:90, and the second R:0 matches
    // the same last entry as the first. ExpectWholeRoad below is the strict one, where a missing
    // or an extra record fails.
    ExpectInOrder(kFullRoad);
    ExpectWholeRoad(kWholeRoad);
    // The installed files were read back only after the device had settled.
    const std::string board = box.ReadFile("/run/platform/zarnbios/log");
    EXPECT_NE(board.find("settle 5\n"), std::string::npos) << board;

    const std::string log = box.UpdateLog();
    EXPECT_NE(log.find("\tStart of the update..."), std::string::npos) << log;
    EXPECT_NE(log.find("\tUpgrade from version 6.2.7321 to version 6.2.7400"), std::string::npos) << log;
    EXPECT_NE(log.find("\tCongratulations!! The update has been completed!! Do configupdate when next bootup."),
              std::string::npos)
        << log;

    // The boot partition holds the new files under a manifest that verifies.
    const std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
    const auto sums = box.Sh("cd /volume1/upd@te && md5sum zImage rd.gz");
    ASSERT_EQ(sums.status, 0);
    // md5sum prints 32 hex digits before each name and zImage was given first, so the first 32
    // characters are its sum. Two blanks and "./" before the name are the form of a listing line.
    EXPECT_NE(boot.find(sums.out.substr(0, 32) + "  ./zImage"), std::string::npos) << boot;
    auto verify = zarn::test::OnPartition(box, "/dev/zarnboot2", "/usr/lib/zarn-test/make_manifest --check \"$m\"");
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    // The factory partition got the newer boot loader and its version.
    const std::string factory = zarn::test::PartitionListing(box, "/dev/zarnboot1");
    auto loader = box.Sh("md5sum /volume1/upd@te/ZarnBootLoader.efi");
    EXPECT_NE(factory.find(loader.out.substr(0, 32) + "  ./EFI/boot/ZarnBootLoader.efi"), std::string::npos)
        << factory;

    // A copy of the archive for system migration on the system partition,
    // under a manifest that verifies.
    EXPECT_TRUE(box.SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.zarn/patch)."));
    // "$m" reaches the partition's shell unexpanded, being plain text to C++.
    auto migration = zarn::test::OnPartition(box, "/dev/md0",
                                             "/usr/lib/zarn-test/make_manifest --check \"$m/.zarn/patch\"\n"
                                             "cmp .zarn/patch/zImage /volume1/upd@te/zImage",
                                             true);
    EXPECT_EQ(migration.status, 0) << migration.out << migration.err;

    // Staged for the next boot; the backup is gone; nothing stays mounted.
    // Extracted when the volume has room for it, else moved.
    EXPECT_TRUE(box.Exists("/volume1/ZarnUpgrade.tar") || box.Exists("/volume1/ZarnUpgrade.tar.gz"));
    EXPECT_TRUE(box.Exists("/volume1/checksum.zarn"));
    EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    // Prepare wrote "0" here, so the test sees a flag that was raised and not lowered again. Only
    // the first character counts, which leaves a line end out of the comparison.
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0") << "install flag left raised";
}

// A NUL ends a manifest line's fields: an archive manifest holding one is
// valid, and its lines reach the boot partition's manifest as they stand.
TEST_F(UpdateRoad, ArchiveManifestWithANulByteInstallsAndVerifies)
{
    Prepare();
    std::string manifest = box.ReadFile("/volume1/upd@te/checksum.zarn");
    const auto zimage = manifest.find(" zImage ");
    // The blanks on both sides make this match the name as a whole field, not as part of a longer
    // one.
    ASSERT_NE(zimage, std::string::npos) << manifest;
    // The NUL goes right before the line end, behind all the fields. It is built as std::string(1,
    // '\0') because a "\0" literal would convert to an empty string and insert nothing.
    manifest.insert(manifest.find('\n', zimage), std::string(1, '\0'));
    box.WriteFile("/volume1/upd@te/checksum.zarn", manifest);

    auto r = Update();
    ASSERT_EQ(r.status, 0) << Seen() << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectInOrder(kFullRoad);
    EXPECT_FALSE(box.SyslogHas("failed to verify images"));
    const std::string boot = zarn::test::OnPartition(box, "/dev/zarnboot2", "cat checksum.zarn").out;
    // Needs the one-character string as well: a search for an empty string succeeds on any text,
    // and the check would then prove nothing.
    EXPECT_NE(boot.find(std::string(1, '\0')), std::string::npos) << "the line with the NUL is not on the partition";
    auto verify = zarn::test::OnPartition(box, "/dev/zarnboot2", "/usr/lib/zarn-test/make_manifest --check \"$m\"");
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(UpdateRoad, DowngradeIsRefusedBeforeAnythingIsWritten)
{
    SampleArchive old;
    // Below the running build 7321, which makes this archive a downgrade.
    old.build = 7300;
    Prepare(old);
    auto r = Update();
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(LastRecord(), "A:-10:");
    // A failure ends the road with the phase letter and the negated exit status: status 10 during
    // the analysis gives A:-10. The A:10 that opens a normal road is not written at all.
    ExpectWholeRoad({"A:-10"});
    EXPECT_NE(box.UpdateLog().find("\tFailed to accomplish the update! (errno = 10)"), std::string::npos);
    // Compares with the listings Prepare took of both boot partitions, so it holds only for a test
    // that called Prepare before the run.
    ExpectBootDeviceUntouched();
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar.gz"));
}

TEST_F(UpdateRoad, FailedStagingRollsTheBootDeviceBack)
{
    Prepare();
    // A system archive that the decompressor refuses, under a manifest that
    // still lists it correctly: everything verifies until the staging.
    box.WriteFile("/volume1/upd@te/hda1.tgz", "this is not xz data\n");
    // Has to follow the change to hda1.tgz. With the old sum still in the manifest the update
    // would be refused at verification, before the boot device is written, and there would be
    // nothing to roll back.
    zarn::test::WriteArchiveManifest(box, "/volume1/upd@te",
                                     {"zImage", "rd.gz", "vender", "grub_cksum.zarn", "updater", "VERSION",
                                      "ZarnBootLoader.efi", "bios.ROM", "hda1.tgz"});
    // With -x the archive is extracted; if it were merely moved, the decompressor would never see
    // the bad data.
    auto r = Update({"-x"});
    EXPECT_EQ(r.status, 26) << Seen();
    EXPECT_EQ(LastRecord(), "C:-26:");
    // The whole flash phase succeeds first, which is what makes the rollback worth checking. The
    // extraction's place may be empty, and it cannot swallow C:-26: the minus sign is no digit, so
    // StagingPercent gives -1 for it.
    ExpectWholeRoad(Road({kFlashRecords, {"C:0", kExtracting, "C:-26"}}));
    EXPECT_NE(box.UpdateLog().find("\tFailed to accomplish the update! (errno = 26)"), std::string::npos);
    // The copy of "vender" stays beside the restored "vendor": the restore
    // works by the partition's names.
    std::string boot = zarn::test::PartitionListing(box, "/dev/zarnboot2");
    const auto vender = boot.find("  ./vender\n");
    ASSERT_NE(vender, std::string::npos) << boot;
    // The match starts at the two blanks, so the line's sum lies in the 32 characters before it.
    // Erasing 32 + 11 = 43 characters takes out the whole line with its line end, and the rest
    // must equal the old listing exactly.
    boot.erase(vender - 32, 32 + std::string("  ./vender\n").size());
    EXPECT_EQ(boot, boot_before) << "boot files not rolled back";
    EXPECT_FALSE(box.Exists("/volume1/ZarnUpgrade.tar"));
    EXPECT_FALSE(box.Exists("/volume1/checksum.zarn"));
    EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup"));
    EXPECT_TRUE(zarn::test::NothingMounted(box));
}

TEST_F(UpdateRoad, NoFlashUpdateSkipsTheBootDevice)
{
    Prepare();
    // The empty file's presence alone is the switch. It is added after Prepare without a new
    // manifest, and the update still accepts the archive.
    box.WriteFile("/volume1/upd@te/noflashupdate", "");
    auto r = Update();
    EXPECT_EQ(r.status, 0) << Seen();
    for (auto &rec : records) EXPECT_NE(rec[0], 'P') << "flash phase ran: " << Seen();
    EXPECT_EQ(LastRecord(), "R:0:");
    // The road is the post-action alone, so A:10 is absent too, not just the P records. The
    // archive is staged all the same.
    ExpectWholeRoad(kStagedPostAction);
    ExpectBootDeviceUntouched();
    EXPECT_TRUE(box.Exists("/volume1/ZarnUpgrade.tar") || box.Exists("/volume1/ZarnUpgrade.tar.gz"));
}

TEST_F(UpdateRoad, FinalLetterIsSWithDashS)
{
    Prepare();
    auto r = Update({"-s"});
    EXPECT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(LastRecord(), "S:0:");
    // Both final records change their letter, the one before the last messages and the one after
    // the flush. ExpectInOrder with kFullRoad would fail here, since that road knows only R:0.
    ExpectWholeRoad(Road({kFlashRecords, {"C:0", kExtracting, "C:70", "C:100", "S:0", "S:0"}}));
}

// Build 7135 marked every package "nxm-upgrade": a failed update from it
// must take that reason away again, from packages only.
class ReasonReset : public UpdateRoad {
protected:
    // Three services that differ in one condition each: pkgA is a package with the reason, pkgB a
    // package without it, sysC has the reason but is no package. Only pkgA may be rewritten, and
    // its "keep" must survive. A rewrite shows as a file of the same name under
    // /run/zarnservice/service.
    void Services()
    {
        const std::string base = "/usr/zarn/etc/zarnservice.d/";
        const std::string common = "\"auto_start\": \"yes\", \"init_job_map\": {\"upstart\": [\"job\"]}";
        box.WriteFile(base + "pkgA.cfg", "{" + common + ", \"is_package\": \"yes\", "
                                          "\"custom\": [\"nxm-upgrade\", \"keep\"]}\n");
        box.WriteFile(base + "pkgB.cfg", "{" + common + ", \"is_package\": \"yes\", \"custom\": [\"keep\"]}\n");
        box.WriteFile(base + "sysC.cfg", "{" + common + ", \"custom\": [\"nxm-upgrade\"]}\n");
    }
    // Call it after Prepare, which lays out a system of build 7321; the version file is replaced
    // as a whole.
    void RunningBuild(int build)
    {
        box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(build).Text());
    }
};

TEST_F(ReasonReset, FailedUpdateFromBuild7135RemovesTheReasonFromPackages)
{
    Prepare();
    Services();
    RunningBuild(7135);
    auto r = Update();
    EXPECT_EQ(r.status, 20) << "7135 is too old to be updated directly";
    // The update is refused in the analysis, before any flashing, and even so early a failure must
    // trigger the reset.
    ExpectWholeRoad({"A:-20"});
    EXPECT_TRUE(box.SyslogHas("Start reset reason for v.7135 "));
    const std::string a = box.ReadFile("/run/zarnservice/service/pkgA.cfg");
    EXPECT_NE(a.find("keep"), std::string::npos) << a;
    EXPECT_EQ(a.find("nxm-upgrade"), std::string::npos) << a;
    EXPECT_FALSE(box.Exists("/run/zarnservice/service/pkgB.cfg")) << "a package without the reason was rewritten";
    EXPECT_FALSE(box.Exists("/run/zarnservice/service/sysC.cfg")) << "a system service was changed";
}

// The update fails here too, as a downgrade from 7321 to 7300, so a failure by itself does not
// trigger the reset: the running build decides. pkgA, which does carry the reason, must therefore
// not be rewritten.
TEST_F(ReasonReset, OtherBuildsLeaveTheReasonAlone)
{
    SampleArchive old;
    old.build = 7300;
    Prepare(old);
    Services();
    auto r = Update();
    EXPECT_EQ(r.status, 10);
    ExpectWholeRoad({"A:-10"});
    EXPECT_TRUE(box.SyslogHas("No need to reset reason for v.7321 "));
    EXPECT_FALSE(box.Exists("/run/zarnservice/service/pkgA.cfg"));
}

// Systems up to build 5873 keep a database the new system cannot read: the
// road dumps it after the post-action.
class DatabaseDump : public UpdateRoad, public ::testing::WithParamInterface<int> {};

TEST_P(DatabaseDump, RunsOnlyUpToBuild5873)
{
    Prepare();
    box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(GetParam()).Text());
    box.MakeDir("/volume1/@pgsql");
    // The dump script finds the data directory by reading this link, which is why the expected
    // dump path below starts with /volume1/@pgsql. With -n an existing link is replaced instead of
    // being followed into its directory.
    ASSERT_EQ(box.Sh("mkdir -p /var/services && ln -sfn /volume1/@pgsql /var/services/pgsql").status, 0);
    // The service script keeps a copy of the script that starts it.
    box.WriteFile("/usr/zarn/etc.defaults/rc.sysv/S20pgsql.sh",
                  "#!/bin/sh\necho \"pgsql $1\" >> /tmp/calls\n"
                  "[ \"$1\" = start ] && cat /tmp/updater.*/.@DDPGDUMP.sh > /tmp/dump_script\n"
                  "exit 0\n",
                  0755);
    box.WriteFile("/usr/bin/pg_dumpall", "#!/bin/sh\necho \"pg_dumpall $*\" >> /tmp/calls\n", 0755);
    // A small update: the analysis of an old system is only the model check.
    auto r = Update({"-r", "/volume1"});
    EXPECT_EQ(r.status, 0) << Seen();
    ExpectWholeRoad(Road({kFlashRecords, zarn::test::kUnstagedPostAction}));
    if (GetParam() <= 5873) {
        EXPECT_EQ(box.ReadFile("/tmp/calls"), "pgsql start\n"
                                              "pg_dumpall -U postgres --disable-triggers -f "
                                              "/volume1/@pgsql/pgsql-32bit.sql\n"
                                              "pgsql stop\n");
        const std::string script = box.ReadFile("/tmp/dump_script");
        // Compared byte for byte, including the blank that ends each line.
        EXPECT_EQ(script, "#!/bin/sh \n"
                          "_PGDATA=/var/services/pgsql \n"
                          "PGDATA=`/usr/bin/readlink ${_PGDATA}` \n"
                          "if [ -f /usr/zarn/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
                          "    PGSQL_SCRIPT=/usr/zarn/etc.defaults/rc.sysv/S20pgsql.sh \n"
                          "else \n"
                          "    PGSQL_SCRIPT=/usr/zarn/etc.defaults/rc.sysv/pgsql.sh \n"
                          "fi \n"
                          "${PGSQL_SCRIPT} start \n"
                          "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
                          "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
                          "${PGSQL_SCRIPT} stop \n");
        EXPECT_EQ(script.size(), 431u);
    } else {
        EXPECT_FALSE(box.Exists("/tmp/calls"));
    }
    EXPECT_FALSE(box.Exists("/tmp/.@DDPGDUMP.sh")) << "the dump script must be removed";
}

// The two sides of the limit: 5873 is the last build that is dumped, 5874 the first that is not.
INSTANTIATE_TEST_SUITE_P(Builds, DatabaseDump, ::testing::Values(5873, 5874));

// A running system older than the board's firmware gets a new image staged
// on the boot partition, and P:90 tells so. Only a small update takes a
// system this old.
TEST_F(UpdateRoad, FirmwareImageStagedForAnOldSystemIsReported)
{
    Prepare();
    // Must be well below the builds used in DatabaseDump: their road has no P:90, so at 5873 no
    // image is staged any more.
    box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(3000).Text());
    auto r = Update({"-r", "/volume1"});
    EXPECT_EQ(r.status, 0) << Seen();
    EXPECT_TRUE(box.SyslogHas("BIOS upgrade finished!"));
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectWholeRoad(Road({zarn::test::kFlashRecordsWithFirmware, zarn::test::kUnstagedPostAction}));
}

TEST_F(UpdateRoad, MissingMandatoryBootFileStopsBeforeAnyChange)
{
    Prepare();
    box.Remove("/volume1/upd@te/zImage");
    auto r = Update();
    EXPECT_EQ(r.status, 19) << Seen();
    EXPECT_EQ(LastRecord(), "P:-19:");
    // The missing file is noticed in the flash phase, not in the analysis: A:10, P:0 and P:10 are
    // still written, then status 19 becomes P:-19. Up to that point the boot partitions must not
    // have been changed.
    ExpectWholeRoad({"A:10", "P:0", "P:10", "P:-19"});
    EXPECT_TRUE(box.SyslogHas("Lake of zImage for upgrade"));
    ExpectBootDeviceUntouched();
    EXPECT_TRUE(zarn::test::NothingMounted(box));
}

TEST_F(UpdateRoad, AnotherVolumeReceivesTheStagedFiles)
{
    Prepare();
    // 128 MiB. The update directory itself stays on /volume1; -v moves only the place where files
    // are staged.
    box.AddVolume("/volume2", 128ull << 20);
    auto r = Update({"-v", "/volume2"});
    EXPECT_EQ(r.status, 0) << Seen();
    // The manifest stands for the staged files because its name is fixed, whereas the archive may
    // end up as .tar or .tar.gz depending on the room.
    EXPECT_TRUE(box.Exists("/volume2/checksum.zarn"));
    EXPECT_FALSE(box.Exists("/volume1/checksum.zarn"));
    EXPECT_FALSE(box.Exists("/volume2/zarnb@ckup"));
}

TEST_F(UpdateRoad, ManufacturingToolRunsWithDirectoryAndVolume)
{
    Prepare();
    box.WriteFile("/volume1/upd@te/updater_manutil", "#!/bin/sh\necho \"$1 $2\" > /tmp/manutil\n", 0755);
    auto r = Update();
    EXPECT_EQ(r.status, 0) << Seen();
    EXPECT_EQ(box.ReadFile("/tmp/manutil"), "/volume1/upd@te /volume1\n");
}

} // namespace
