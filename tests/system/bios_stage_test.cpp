// The firmware image staged on the sandbox's boot partition, with the
// board-control stand-in, linked into this program, answering the board type
// and RC-power commands; the steps are called inside the appliance.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/steps_box.h"
#include "updater_bios.h"
#include "updater_mount.h"

namespace {

using zarn::test::BootSteps;
using zarn::test::StepsBox;

constexpr const char *kUpd = StepsBox::kUpdateDir;

// Stands for RC power having been switched on by the upgrade: the rollback switches it off again
// only when it finds this file, and removes it.
constexpr const char kMarker[] = "/var/.updater_enable_rcpower";

class BiosStage : public ::testing::Test {
protected:
    // 32 MiB by default, ample for the 200000-byte image of SetUp; derived fixtures choose a size
    // that makes the copy fail.
    explicit BiosStage(std::uint64_t boot_bytes = 32ull << 20) : s(boot_bytes) {}

    void SetUp() override
    {
        s.BootFiles({{"zImage", "old kernel\n"}, {"rd.gz", "old ramdisk\n"}});
        // What a failed staging or a rollback must leave behind. A test that puts more on the
        // partition has to take it again.
        old_listing = s.Listing();
        s.box.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X1\n");
        s.box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "\n");
        Image("bios.ROM", std::string(200000, 'B'));
    }
    // Puts an image into the update directory, from where the staging takes it; nothing reaches
    // the boot partition here.
    void Image(const std::string &name, const std::string &content) const
    {
        s.box.WriteFile(std::string(StepsBox::kUpdateDir) + "/" + name, content);
    }
    // Describes the board and the installed build to the steps, and empties the command log. An
    // empty rcpower leaves zarninfo.conf as it is. A test that needs another board state has to
    // write it after this call, which replaces the file.
    void Board(int type, int build, const std::string &rcpower) const
    {
        s.box.WriteFile(StepsBox::kBoardState, "board_type=" + std::to_string(type) + "\n");
        s.box.WriteFile(StepsBox::kBoardLog, "");
        s.box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile().Major(6).Build(build).Text());
        if (!rcpower.empty()) s.box.WriteFile("/etc/zarninfo.conf", "enableRCPower=\"" + rcpower + "\"\n");
    }
    // Searches the whole command log, so a test that runs two steps empties it in between.
    bool RcPowerSent(const char *code) const
    {
        return s.box.ReadFile(StepsBox::kBoardLog).find(std::string("control code=") + code) != std::string::npos;
    }
    // The staging's result, from the update directory.
    void ExpectUpgrade(int result, int (*step)() = UPDTBiosUpgrade) const
    {
        s.In([&] {
            BootSteps steps(kUpd);
            EXPECT_EQ(step(), result);
        });
    }
    // The rollback's result, with the boot partition mounted as the rollback
    // of the update mounts it.
    void ExpectRollBack(int result) const
    {
        s.In([&] {
            BootSteps steps(kUpd);
            UPDTScopedMount boot(UPDTScopedMount::kBoot);
            // A failed ASSERT leaves the lambda, so the rollback is not tried on a partition that
            // is not mounted.
            ASSERT_TRUE(boot.Mount());
            EXPECT_EQ(UPDTBiosRollBack(), result);
        });
    }
    // BootFile gives this text in place of the content when the file is not there.
    bool Staged() const { return s.BootFile("bios.ROM") != "<missing>\n"; }

    StepsBox s;
    std::string old_listing;
};

struct GateCase {
    const char *name;
    int board_type;
    int build;
    const char *hw_version;
    // 1 when the image is staged, 0 when the installed build needs none.
    int result;
};

class BiosGate : public BiosStage, public ::testing::WithParamInterface<GateCase> {};

// The image is staged only when the installed build is below the gate for the board type and
// model.
TEST_P(BiosGate, StagesOnlyBelowTheBuildOfTheBoard)
{
    const GateCase &c = GetParam();
    // RC power is on already, so even a case that stages the image must send no command, as the
    // last line checks.
    Board(c.board_type, c.build, "yes");
    s.box.WriteFile("/proc/sys/kernel/zarn_hw_version", std::string(c.hw_version) + "\n");
    ExpectUpgrade(c.result);
    EXPECT_EQ(Staged(), c.result == 1);
    if (c.result == 1) {
        EXPECT_EQ(s.BootFile("bios.ROM"), std::string(200000, 'B'));
    }
    if (c.result == 0) {
        EXPECT_TRUE(s.box.SyslogHas("BIOS is up to date"));
    }
    EXPECT_TRUE(s.NothingMounted());
    EXPECT_FALSE(RcPowerSent("0x5500"));
}

// Each gate is tried from both sides: type 2 stages at 2655 and not at 2656, type 1 at 3760 and
// not at 3761. The NXM-T640 is of type 2 but still stages at 3000, and the last case shows that it
// stops at 3761, also with a suffix to the model name.
INSTANTIATE_TEST_SUITE_P(
    Boards, BiosGate,
    ::testing::Values(GateCase{"Type2Below", 2, 2655, "NXM-X1", 1}, GateCase{"Type2AtGate", 2, 2656, "NXM-X1", 0},
                      GateCase{"Type1Below", 1, 3760, "NXM-X1", 1}, GateCase{"Type1AtGate", 1, 3761, "NXM-X1", 0},
                      GateCase{"LateModelType2", 2, 3000, "NXM-T640", 1},
                      GateCase{"LateModelAtGate", 2, 3761, "NXM-T640-j2", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BiosStage, RcPowerSwitchedOnAndBackOffWithTheMarker)
{
    // Type 1 at build 3000 is below its gate of 3761, so the image is staged; "no" makes the
    // upgrade switch RC power on.
    Board(1, 3000, "no");
    ExpectUpgrade(1);
    EXPECT_TRUE(RcPowerSent("0x5500"));
    EXPECT_TRUE(s.box.Exists(kMarker));
    EXPECT_TRUE(s.box.SyslogHas("Set RCpower on"));

    // Emptied so that the command found next can only come from the rollback.
    s.box.WriteFile(StepsBox::kBoardLog, "");
    ExpectRollBack(1);
    EXPECT_TRUE(RcPowerSent("0x5600"));
    EXPECT_FALSE(s.box.Exists(kMarker));
    EXPECT_FALSE(Staged());
    EXPECT_EQ(s.Listing(), old_listing);
    EXPECT_TRUE(s.NothingMounted());
}

// With RC power on from the start there is nothing to switch and no marker, so the rollback must
// not turn off what the upgrade did not turn on.
TEST_F(BiosStage, RollbackWithoutMarkerRemovesTheImageAndLeavesRcPowerAlone)
{
    Board(1, 3000, "yes");
    ExpectUpgrade(1);
    EXPECT_FALSE(RcPowerSent("0x5500"));
    EXPECT_FALSE(s.box.Exists(kMarker));

    ExpectRollBack(1);
    EXPECT_FALSE(RcPowerSent("0x5600"));
    EXPECT_FALSE(Staged());
    EXPECT_EQ(s.Listing(), old_listing);
}

TEST_F(BiosStage, FailedRcPowerCommandMakesNoMarker)
{
    Board(1, 3000, "no");
    s.box.WriteFile(StepsBox::kBoardState, "board_type=1\ncontrol_result=-1\n");
    // The staging still counts as done: the image is in place, and only the marker is withheld.
    ExpectUpgrade(1);
    EXPECT_TRUE(s.box.SyslogHas("Failed to set RCPower to on"));
    EXPECT_FALSE(s.box.Exists(kMarker));
}

// Revision r2 reads bios_r2.ROM but stages it as bios.ROM. The plain image from SetUp is there as
// well, so the content tells which of the two was taken.
TEST_F(BiosStage, RevisionTwoTakesItsOwnImage)
{
    Board(2, 2000, "");
    s.box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "r2\n");
    Image("bios_r2.ROM", "second revision image");
    ExpectUpgrade(1);
    EXPECT_EQ(s.BootFile("bios.ROM"), "second revision image");
    EXPECT_TRUE(s.box.SyslogHas("Current HW Revision=r2"));
}

TEST_F(BiosStage, MissingImagesFailBeforeTheBootPartition)
{
    Board(2, 2000, "");
    s.box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "r2\n");
    ExpectUpgrade(-1); // bios.ROM is there, bios_r2.ROM is not
    EXPECT_TRUE(s.box.SyslogHas("BIOS upgrade needed file is not exist"));

    // Back to a board without a revision, with its plain image removed this time, so both names
    // are tried as the missing one.
    s.box.WriteFile("/proc/sys/kernel/zarn_hw_revision", "\n");
    s.box.Remove(std::string(StepsBox::kUpdateDir) + "/bios.ROM");
    ExpectUpgrade(-1, UPDTBiosUpgradeWrapper); // the wrapper gives the same
    EXPECT_TRUE(s.box.SyslogHas("Bios upgrade needed file does not existed"));
    EXPECT_EQ(s.Listing(), old_listing);
    EXPECT_TRUE(s.NothingMounted());
}

TEST_F(BiosStage, UnreadableBoardFailsBeforeTheBootPartition)
{
    Board(2, 2000, "");
    s.box.WriteFile(StepsBox::kBoardState, "fail=open\n");
    ExpectUpgrade(-1);
    EXPECT_TRUE(s.box.SyslogHas("Read zarnbios fail!"));
    EXPECT_EQ(s.Listing(), old_listing);
}

// A boot partition too small for the image: the copy fails part way.
class BiosStageFull : public BiosStage {
protected:
    // 2 MiB, half of the 4 MiB image these tests stage.
    BiosStageFull() : BiosStage(2ull << 20) {}
};

// An image staged earlier must survive a copy that fails for want of room, with the same content
// and nothing beside it.
TEST_F(BiosStageFull, FailedCopyLeavesNoPartialImageAndRcPowerAlone)
{
    Board(1, 3000, "no");
    s.BootFiles({{"bios.ROM", "the previous image\n"}}, false);
    // Taken again, as the partition now holds the previous image too.
    old_listing = s.Listing();
    Image("bios.ROM", std::string(4 << 20, 'N'));
    s.In([] {
        BootSteps steps(kUpd);
        // A copy that exits with 1 has the raw wait status 256 (1 << 8), while the log shows the
        // decoded 1. Only "above 1" is asked for, which sets it apart from the result of a
        // finished staging.
        EXPECT_GT(UPDTBiosUpgrade(), 1) << "the raw status of the failed copy";
    });
    EXPECT_TRUE(s.box.SyslogHas("Failed to move bios rom, Err[1]"));
    EXPECT_EQ(s.Listing(), old_listing);
    EXPECT_EQ(s.BootFile("bios.ROM"), "the previous image\n");
    EXPECT_TRUE(s.NothingMounted());
    // No image to flash: RC power stays as it was and nothing says finished.
    EXPECT_FALSE(RcPowerSent("0x5500"));
    EXPECT_FALSE(s.box.Exists(kMarker));
    EXPECT_FALSE(s.box.SyslogHas("BIOS upgrade finished!"));
}

// The same failure through the real updater program, to see that it reaches the exit status and is
// not just logged.
TEST_F(BiosStageFull, FirmwareOnlyRunFailsWhenTheCopyFails)
{
    constexpr const char kUpdater[] = "/usr/local/bin/updater";
    constexpr const char kStandIn[] = "/usr/lib/zarn-test/zarnbios_standin.so";
    Board(1, 3000, "no");
    s.BootFiles({{"bios.ROM", "the previous image\n"}}, false);
    old_listing = s.Listing();
    Image("bios.ROM", std::string(4 << 20, 'N'));
    s.box.CopyIn(zarn::test::BuiltProgram("updater/updater"), kUpdater);
    s.box.CopyIn(zarn::test::BuiltProgram("platform/zarnbios_standin.so"), kStandIn);
    zarn::test::RunOptions o;
    o.preload = {kStandIn};
    // For builds with AddressSanitizer: its runtime refuses to start when another library is
    // loaded ahead of it, as a preload does, unless this check is off. Leak reports are turned off
    // as they would change the exit status.
    o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    const auto r = s.box.Run({kUpdater, "-b", kUpd}, o);
    // The updater's exit status for a failed firmware upgrade.
    EXPECT_EQ(r.status, 21) << r.err;
    EXPECT_TRUE(s.box.SyslogHas("Failed to move bios rom, Err[1]"));
    EXPECT_TRUE(s.box.SyslogHas("fail to upgrade BIOS"));
    EXPECT_FALSE(s.box.SyslogHas("BIOS upgrade finished!"));
    EXPECT_FALSE(RcPowerSent("0x5500"));
    EXPECT_FALSE(s.box.Exists(kMarker));
    EXPECT_EQ(s.Listing(), old_listing);
    EXPECT_TRUE(s.NothingMounted());
}

// A partition with room for one image only, where an image is staged
// already: each case runs the firmware-only updater twice, a second image
// after the first.
struct RoomCase {
    const char *name;
    // /bin/cp as the second run's copies meet it: empty for the real one.
    const char *cp;
    // Exit status expected of the second run; the first must succeed in either case.
    int status;
    bool staged; // the second image is staged whole; otherwise none is
};

// Lets a failing test show the name of its case instead of the bytes of the struct.
void PrintTo(const RoomCase &c, std::ostream *os) { *os << c.name; }

class BiosStageRoomForOne : public BiosStage, public ::testing::WithParamInterface<RoomCase> {
protected:
    zarn::test::RunResult FirmwareOnlyRun() const
    {
        constexpr const char kUpdater[] = "/usr/local/bin/updater";
        constexpr const char kStandIn[] = "/usr/lib/zarn-test/zarnbios_standin.so";
        // Both runs use the same copies, put in at the first one.
        if (!s.box.Exists(kUpdater)) {
            s.box.CopyIn(zarn::test::BuiltProgram("updater/updater"), kUpdater);
            s.box.CopyIn(zarn::test::BuiltProgram("platform/zarnbios_standin.so"), kStandIn);
        }
        zarn::test::RunOptions o;
        o.preload = {kStandIn};
        o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
        return s.box.Run({"/usr/local/bin/updater", "-b", kUpd}, o);
    }
    // Every name on the boot partition, hidden ones too.
    std::string Names() const
    {
        return zarn::test::OnPartition(s.box, StepsBox::kBootPartition, "find . | sort", true).out;
    }
};

// The second image does not fit beside the first, so the updater has to remove the staged one
// before it copies. After that there is either the whole second image or none, never a part of it.
TEST_P(BiosStageRoomForOne, SecondImageReplacesTheFirstWholeOrNotAtAll)
{
    const RoomCase &c = GetParam();
    Board(2, 2000, "");
    // 20 MiB each on a 32 MiB partition: one fits, both together (40 MiB) do not. The letters tell
    // them apart.
    const std::string first(20 << 20, 'F'), second(20 << 20, 'S');
    // The names before any image is staged, which a failed second run must come back to.
    const std::string without = Names();
    Image("bios.ROM", first);
    const auto r1 = FirmwareOnlyRun();
    ASSERT_EQ(r1.status, 0) << r1.err;
    // Compared inside EXPECT_TRUE or ASSERT_TRUE, so that a failure does not print 20 MiB of
    // content.
    ASSERT_TRUE(s.BootFile("bios.ROM") == first) << "the first image is not staged";
    const std::string with_first = Names();

    Image("bios.ROM", second);
    if (*c.cp) {
        // The real cp is kept under another name before it is replaced, since the script calls it.
        // This comes after the first run, which must stage its image undisturbed.
        zarn::test::Must(s.box.Sh("cp -p /bin/cp /bin/cp.real"), "keep cp");
        s.box.WriteFile("/bin/cp", c.cp, 0755);
    }
    const auto r2 = FirmwareOnlyRun();
    EXPECT_EQ(r2.status, c.status) << r2.err;
    // Shows that the second image got in by way of the removal and not because there was room for
    // both.
    EXPECT_TRUE(s.box.SyslogHas("beside the staged /tmp/bootmnt/bios.ROM, removing it first"));
    if (c.staged) {
        EXPECT_TRUE(s.BootFile("bios.ROM") == second) << "the second image is not staged whole";
    } else {
        EXPECT_TRUE(s.box.SyslogHas("Failed to move bios rom, Err[1]"));
    }
    // The one image, or none and no half copy beside it.
    EXPECT_EQ(Names(), c.staged ? with_first : without);
    EXPECT_TRUE(s.NothingMounted());
}

// The script passes on every cp whose arguments lack ".bios.ROM.tmp". The first copy to that name
// goes to the real cp, fails for want of room and leaves a mark in /run. The next one finds the
// mark, writes 1048576 of the 20971520 bytes and fails, so the old image is gone, the new one is
// cut short, and the updater has to clean up and exit with 21.
INSTANTIATE_TEST_SUITE_P(
    Copies, BiosStageRoomForOne,
    ::testing::Values(RoomCase{"RoomMadeByTheStagedImage", "", 0, true},
                      // The copy after the removal cut short by a failing
                      // write: it leaves half the image behind and fails.
                      RoomCase{"CopyAfterTheRemovalFails",
                               "#!/bin/sh\n"
                               "case \"$*\" in *.bios.ROM.tmp*)\n"
                               "  if [ -e /run/cp-failed-once ]; then head -c 1048576 \"$2\" > \"$3\"; exit 1; fi\n"
                               "  /bin/cp.real \"$@\" || { touch /run/cp-failed-once; exit 1; }; exit 0;;\n"
                               "esac\n"
                               "exec /bin/cp.real \"$@\"\n",
                               21, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
