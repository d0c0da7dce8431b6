// The real updater against what others leave in the boot device's way: a
// user of the appliance sitting in the mounted partition, a mount a dead run
// left at the boot mount point, a run killed while it held the boot device.
// Each run must still install, and the kernel's install count (counted by
// the test, as the appliance kernel counts it) must come back to where it
// was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/update_road_fixture.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::InstallCounter;
using zarn::test::Must;
using zarn::test::RunResult;
using zarn::test::WaitUntil;

constexpr auto kEventWait = std::chrono::seconds(120);
constexpr const char kUpdateDir[] = "/volume1/upd@te";

class BootRecovery : public zarn::test::UpdateRoad {
protected:
    // tool pauses once, the first time it is called with arguments that
    // hold `what` while something is mounted at the boot mount point, to
    // run `action` (shell lines) there; the run goes on when they have.
    void PauseToolAt(const std::string &tool, const std::string &what, const std::string &action) const
    {
        Must(box.Sh("cp -p " + tool + " " + tool + ".real"), "keep " + tool);
        box.WriteFile(tool,
                      "#!/bin/sh\ncase \"$*\" in *'" + what + "'*)\n"
                          "  if /usr/bin/mountpoint -q /tmp/bootmnt && /bin/mkdir /run/paused 2>/dev/null; then\n" +
                          action + "\n  fi;;\nesac\nexec " + tool + ".real \"$@\"\n",
                      0755);
    }

    // A user of the appliance (uid 65534), waiting to be told to walk into
    // the boot mount point; once inside it says so and stays there.
    void UserWaitingAtTheMountPoint()
    {
        Must(box.Sh("mkfifo -m 0666 /run/walk-in /run/walked-in"), "fifos");
        const RunResult r = box.Sh(
            "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '"
            "read go < /run/walk-in; cd /tmp/bootmnt && [ \"$(stat -c %d .)\" != \"$(stat -c %d /tmp)\" ] && "
            "echo inside > /run/walked-in || echo outside > /run/walked-in; exec sleep 600' "
            "</dev/null >/dev/null 2>&1 & echo $!");
        user = std::atoi(r.out.c_str());
        ASSERT_GT(user, 1);
    }
    // What the tool stand-in runs to let the user in: the run goes on once
    // the user is inside (or has found nothing to enter).
    static std::string LetTheUserIn()
    {
        return "echo go > /run/walk-in; read said < /run/walked-in; echo \"$said\" > /run/user-said";
    }
    // The user leaves (killed); back once it is gone.
    void UserLeaves()
    {
        if (user <= 1) return;
        const std::string pid = std::to_string(user);
        box.Sh("kill -9 " + pid);
        EXPECT_TRUE(WaitUntil([&] { return box.Sh("kill -0 " + pid + " 2>/dev/null").status != 0; }, kEventWait));
        user = 0;
    }

    // A holder of the boot device that ended with the boot partition
    // mounted at the boot mount point, its raise of the count not lowered.
    void DeadHoldersMount()
    {
        zarn::test::InAppliance(box, [] { ASSERT_EQ(ZARNBootPartitionMount(), 0); });
        ASSERT_EQ(zarn::test::MountedAt(box, ZARN_BOOT_MOUNT_POINT), "/dev/zarnboot2\n");
    }

    // The boot partition holds the archive's boot files and verifies.
    void ExpectNewBootFiles() const
    {
        auto boot = zarn::test::OnPartition(
            box, "/dev/zarnboot2",
            "/usr/lib/zarn-test/make_manifest --check \"$m\" && cmp zImage /volume1/upd@te/zImage", true);
        EXPECT_EQ(boot.status, 0) << boot.out << boot.err;
    }
    void ExpectArchiveStaged() const
    {
        auto staged = box.Sh("/usr/lib/zarn-test/make_manifest --check /volume1 && test -e /volume1/ZarnUpgrade.tar");
        EXPECT_EQ(staged.status, 0) << staged.out << staged.err;
    }
    void ExpectNewLoader() const
    {
        auto factory = zarn::test::OnPartition(box, "/dev/zarnboot1",
                                               "grep -q 'GRUB_VERSION=\"4\"' GRUB_VER && "
                                               "cmp EFI/boot/ZarnBootLoader.efi /volume1/upd@te/ZarnBootLoader.efi",
                                               true);
        EXPECT_EQ(factory.status, 0) << factory.out << factory.err;
    }

    void TearDown() override
    {
        UserLeaves();
        UpdateRoad::TearDown();
    }

    int user = 0; // pid of the user's process
};

// Where in the run the user walks in: the tool that the run calls while
// that mount is up, and what its arguments name.
struct Entry {
    const char *name;
    const char *tool;
    const char *what;
};

void PrintTo(const Entry &e, std::ostream *os) { *os << e.name; }

class UserInsideTheMount : public BootRecovery, public ::testing::WithParamInterface<Entry> {};

// The user stays inside from that mount on; the unmount that finds it busy
// detaches the mount, and every later mount finds the mount point free.
TEST_P(UserInsideTheMount, NeitherStopsTheUpdateNorMovesTheCount)
{
    const Entry &e = GetParam();
    Prepare();
    // The network tools' archives on the boot partition: each is removed
    // under a mount of its own.
    Must(zarn::test::OnPartition(box, "/dev/zarnboot2",
                                 "touch i211Tools.tgz i211-tools.txz realtek-r8168-pg-tools.txz"),
         "plant");
    InstallCounter count(box);
    ASSERT_NO_FATAL_FAILURE(UserWaitingAtTheMountPoint());
    PauseToolAt(e.tool, e.what, LetTheUserIn());

    const RunResult r = Update({"-x"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(box.ReadFile("/run/user-said"), "inside\n") << "the user was not let in";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(box.SyslogHas("mount point /tmp/bootmnt is busy (errno:16); detaching it"));
    EXPECT_FALSE(box.SyslogHas("is in use"));
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(count.Count(), 0) << "written: " << count.written();
    UserLeaves();
    ExpectNewBootFiles();
    ExpectArchiveStaged();
    ExpectNewLoader();
}

INSTANTIATE_TEST_SUITE_P(
    Enters, UserInsideTheMount,
    ::testing::Values(Entry{"AtTheFirstMount", "/bin/rm", "/tmp/bootmnt/i211Tools.tgz"},
                      Entry{"AtTheBootFilesMount", "/bin/grep", "zImage"},
                      Entry{"AtTheVerificationMount", "/usr/bin/cksum", ""},
                      Entry{"AtTheFactoryPartitionMount", "/bin/grep", "ZarnBootLoader"}),
    [](const auto &info) { return std::string(info.param.name); });

// A side road that mounts the boot device, and the work it has to do.
struct SideRoad {
    const char *name;
    const char *option;
    int build; // of the running system, 0 as laid out
    enum Work { kLoader, kFirmwareImage } work;
};

void PrintTo(const SideRoad &c, std::ostream *os) { *os << c.name; }

class SideRoadAfterALeftMount : public BootRecovery, public ::testing::WithParamInterface<SideRoad> {};

TEST_P(SideRoadAfterALeftMount, ClearsItAndDoesItsWork)
{
    const SideRoad &c = GetParam();
    Prepare();
    if (c.build) box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile().Major(6).Build(c.build).Text());
    InstallCounter count(box);
    ASSERT_NO_FATAL_FAILURE(DeadHoldersMount());

    const RunResult r = Update({c.option, kUpdateDir});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.SyslogHas("boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it"));
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(count.Count(), 0) << "written: " << count.written();
    if (c.work == SideRoad::kLoader) {
        ExpectNewLoader();
    } else {
        auto staged = zarn::test::OnPartition(box, "/dev/zarnboot2", "cmp bios.ROM /volume1/upd@te/bios.ROM", true);
        EXPECT_EQ(staged.status, 0) << staged.out << staged.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SideRoadAfterALeftMount,
                         ::testing::Values(SideRoad{"FactoryPartition", "-f", 0, SideRoad::kLoader},
                                           // An old build, whose board needs the image.
                                           SideRoad{"FirmwareImage", "-b", 2000, SideRoad::kFirmwareImage}),
                         [](const auto &info) { return std::string(info.param.name); });

// Where a run is killed while it holds the boot device, and whether its
// mount is then taken away by hand (as a kill between the unmount and the
// lowering of the count leaves it: no mount, the count still raised).
struct Kill {
    const char *name;
    const char *tool;
    const char *what;
    bool unmounted;
    const char *planted = nullptr; // shell lines run before the first run
};

void PrintTo(const Kill &k, std::ostream *os) { *os << k.name; }

class KilledRunRetried : public BootRecovery, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledRunRetried, CountsBackToWhereItWas)
{
    const Kill &k = GetParam();
    Prepare();
    if (k.planted) Must(box.Sh(k.planted), k.planted);
    InstallCounter count(box);
    PauseToolAt(k.tool, k.what, "echo $$ > /run/.stopped && mv /run/.stopped /run/stopped && exec sleep 600");
    auto first = std::async(std::launch::async, [&] { return box.Run({zarn::test::kUpdater, "-x"},
                                                                      zarn::test::UpdaterRunOptions()); });
    EXPECT_TRUE(WaitUntil([&] { return box.Exists("/run/stopped"); }, kEventWait)) << "stop point not reached";
    box.KillAll();
    EXPECT_EQ(first.get().status, 128 + 9);
    if (k.unmounted) Must(box.Sh("umount /tmp/bootmnt"), "unmount");
    EXPECT_EQ(count.Count(), 1) << "written: " << count.written();

    const RunResult r = Update({"-x"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count.Count(), 0) << "written: " << count.written();
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    ExpectNewBootFiles();
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRunRetried,
                         ::testing::Values(Kill{"AsTheBootFilesAreSynced", "/bin/sync", "", false},
                                           Kill{"WhileVerifyingThenUnmounted", "/usr/bin/cksum", "", true},
                                           Kill{"WhileUpdatingTheFactoryPartition", "/bin/grep", "ZarnBootLoader",
                                                false},
                                           Kill{"WithUsersDirectoriesAtTheNote", "/bin/sync", "", false,
                                                zarn::test::kPlantDirectoriesAtTheNote},
                                           Kill{"WithARootFileLinkedAtTheNote", "/bin/sync", "", false,
                                                zarn::test::kLinkARootFileAtTheNote}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
