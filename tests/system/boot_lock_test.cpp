// The boot-device lock and the boot and factory partition mounts, on the
// sandbox's loop partitions and in its own IPC namespace.
#include <gtest/gtest.h>

#include <string>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;

constexpr const char *kFlag = "/proc/sys/kernel/zarn_install_flag";

class BootLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.CopyIn(BuiltProgram("probes/hw_probe"), "/probes/hw_probe");
        box.MakeDir("/etc.defaults");
        box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
        box.WriteFile(kFlag, "0");
    }

    // The boot device with a marker file naming each partition.
    void BootDevice(const std::string &node = "/dev/zarnboot")
    {
        box.AddDisk(node, {{16ull << 20, "ext2"}, {16ull << 20, "ext2"}});
        auto r = box.Sh("set -e; mkdir -p /mnt/mark; for p in 1 2; do mount " + node + "$p /mnt/mark; "
                        "touch /mnt/mark/partition$p; umount /mnt/mark; done");
        ASSERT_EQ(0, r.status) << r.err;
    }

    std::string Sh(const std::string &script) const
    {
        auto r = box.Sh("P=/probes/hw_probe\n" + script);
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    }

    // What is mounted at "/tmp/bootmnt", by device.
    std::string MountedAtBootmnt() const
    {
        return Sh("awk '$2 == \"/tmp/bootmnt\" { print $1 }' /proc/mounts");
    }

    Appliance box;
};

// Shell lines that wait (at most 10 s) until a condition holds.
std::string WaitUntil(const std::string &condition)
{
    return "i=0; until " + condition + "; do i=$((i+1)); [ $i -gt 1000 ] && { echo timeout; break; }; sleep 0.01; done\n";
}

TEST_F(BootLockTest, MountTakesTheLockAndRaisesTheInstallFlagUntilTheUnmount)
{
    BootDevice();
    std::string out = Sh("mkdir -p /run/a\n"
                         "$P hold boot /run/a > /run/a/out &\n" +
                         WaitUntil("[ -e /run/a/mounted ]") +
                         "ls /tmp/bootmnt | grep partition\n"
                         "touch /run/a/release; wait; cat /run/a/out\n");
    EXPECT_EQ("partition2\n"
              "mount rc=0 sem=0 flag=1\n"
              "umount rc=0 sem=1 flag=0\n",
              out);
    EXPECT_EQ("", MountedAtBootmnt());
}

TEST_F(BootLockTest, FactoryPartitionIsPartitionOne)
{
    BootDevice();
    std::string out = Sh("mkdir -p /run/a\n"
                         "$P hold factory /run/a > /run/a/out &\n" +
                         WaitUntil("[ -e /run/a/mounted ]") +
                         "ls /tmp/bootmnt | grep partition\n"
                         "awk '$2 == \"/tmp/bootmnt\" { print $1 }' /proc/mounts\n"
                         "touch /run/a/release; wait; cat /run/a/out\n");
    EXPECT_EQ("partition1\n"
              "/dev/zarnboot1\n"
              "mount rc=0 sem=0 flag=1\n"
              "umount rc=0 sem=1 flag=0\n",
              out);
    EXPECT_EQ("", MountedAtBootmnt());
}

TEST_F(BootLockTest, EfiMountPutsTheFactoryPartitionAtBootEfi)
{
    BootDevice();
    std::string out = Sh("mkdir -p /run/a\n"
                         "$P hold efi /run/a > /run/a/out &\n" +
                         WaitUntil("[ -e /run/a/mounted ]") +
                         "awk '$2 == \"/boot/efi\" { print $1 }' /proc/mounts\n"
                         "touch /run/a/release; wait; cat /run/a/out\n"
                         "awk '$2 == \"/boot/efi\" { print $1 }' /proc/mounts\n");
    EXPECT_EQ("/dev/zarnboot1\n"
              "mount rc=0 sem=0 flag=1\n"
              "umount rc=0 sem=1 flag=0\n",
              out);
}

TEST_F(BootLockTest, DiskBootDeviceOnModelsThatSayAliNxm)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "ali_nxm=\"yes\"\n");
    BootDevice("/dev/sda");
    EXPECT_EQ(0u, Sh("$P mount boot").find("rc=0"));
    EXPECT_EQ("/dev/sda2\n", MountedAtBootmnt());
    Sh("$P umount boot");
    EXPECT_EQ(0u, Sh("$P mount factory").find("rc=0"));
    EXPECT_EQ("/dev/sda1\n", MountedAtBootmnt());
    Sh("$P umount factory");
    EXPECT_EQ(0u, Sh("$P mount default").find("rc=0")); // no device named: the boot partition
    EXPECT_EQ("/dev/sda2\n", MountedAtBootmnt());
}

TEST_F(BootLockTest, SecondMountWaitsUntilTheFirstUnmounts)
{
    BootDevice();
    std::string out = Sh("mkdir -p /run/a\n"
                         "$P hold boot /run/a > /run/a/out &\n" +
                         WaitUntil("[ -e /run/a/mounted ]") +
                         "( $P mount factory > /run/b.out; touch /run/b.done ) &\n" +
                         WaitUntil("[ \"$($P semncnt)\" = 1 ]") +
                         "[ -e /run/b.done ] && echo 'second did not wait'\n"
                         "touch /run/a/release; wait\n"
                         "cat /run/a/out /run/b.out\n");
    // The waiter may take the unit before the holder looks at it again.
    EXPECT_EQ(0u, out.find("mount rc=0 sem=0 flag=1\numount rc=0 sem=")) << out;
    EXPECT_TRUE(out.ends_with("\nrc=0 sem=0 flag=1\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("did not wait")) << out;
    EXPECT_EQ("/dev/zarnboot1\n", MountedAtBootmnt());
}

TEST_F(BootLockTest, KilledHolderGivesTheLockBack)
{
    BootDevice();
    std::string out = Sh("mkdir -p /run/a\n"
                         "$P hold boot /run/a > /run/a/out & holder=$!\n" +
                         WaitUntil("[ -e /run/a/mounted ]") +
                         "( $P lock > /run/b.out ) &\n" +
                         WaitUntil("[ \"$($P semncnt)\" = 1 ]") +
                         "kill -9 $holder; wait\n"
                         "cat /run/b.out; $P semval\n");
    // The waiter gets the unit the killed holder still had; the mount stays.
    EXPECT_EQ("rc=1 sem=0 flag=1\n1\n", out);
    EXPECT_EQ("/dev/zarnboot2\n", MountedAtBootmnt());
}

TEST_F(BootLockTest, OccupiedMountPointIsRefused)
{
    BootDevice();
    Sh("mkdir -p /tmp/bootmnt; mount -t tmpfs occupied /tmp/bootmnt");
    EXPECT_EQ("rc=-1 sem=1 flag=0\n", Sh("$P mount boot"));
    EXPECT_EQ("occupied\n", MountedAtBootmnt()); // nothing stacked on it
    EXPECT_FALSE(box.SyslogHas("failed to mount boot device"));
}

TEST_F(BootLockTest, SymlinkedMountPointIsRefused)
{
    BootDevice();
    Sh("mkdir -p /srv/elsewhere; ln -s /srv/elsewhere /tmp/bootmnt");
    EXPECT_EQ("rc=-1 sem=1 flag=0\n", Sh("$P mount boot"));
    EXPECT_EQ("", Sh("awk '$2 == \"/srv/elsewhere\"' /proc/mounts"));
    EXPECT_TRUE(box.SyslogHas("failed to mkdir."));
}

TEST_F(BootLockTest, PartitionThatIsNeitherExt2NorVfatIsNotMounted)
{
    box.AddDisk("/dev/zarnboot", {{16ull << 20, "ext2"}, {16ull << 20, ""}});
    EXPECT_EQ("rc=-1 sem=1 flag=0\n", Sh("$P mount boot"));
    EXPECT_EQ("", MountedAtBootmnt());
    int messages = 0;
    for (const auto &line : box.Syslog())
        if (line.find("failed to mount boot device /dev/zarnboot2 /tmp/bootmnt (errno:") != std::string::npos) ++messages;
    EXPECT_EQ(1, messages);
}

TEST_F(BootLockTest, MissingInstallFlagFailsTheMountWithoutReleasingTwice)
{
    BootDevice();
    box.Remove(kFlag);
    EXPECT_EQ("rc=-1 sem=1 flag=missing\n", Sh("$P mount boot"));
    EXPECT_EQ("", MountedAtBootmnt());
    EXPECT_TRUE(box.SyslogHas("failed to open /proc/sys/kernel/zarn_install_flag"));
    EXPECT_FALSE(box.SyslogHas("ZARNBootSemGet fail"));
}

TEST_F(BootLockTest, ShortWriteOfTheInstallFlagGivesTheUnitBack)
{
    BootDevice();
    box.Remove(kFlag);
    Sh("ln -s /dev/full /proc/sys/kernel/zarn_install_flag");
    EXPECT_EQ(0u, Sh("$P lock").find("rc=0 sem=1"));
    EXPECT_TRUE(box.SyslogHas("failed to inc refcnt on /proc/sys/kernel/zarn_install_flag"));
    EXPECT_EQ("", MountedAtBootmnt());
}

TEST_F(BootLockTest, UnlockLowersTheFlagEvenWhenItCannotBeOpened)
{
    box.Remove(kFlag);
    std::string out = Sh("$P unlock");
    EXPECT_EQ("rc=0 sem=2 flag=missing\n", out); // the unit is given back all the same
    EXPECT_TRUE(box.SyslogHas("failed to open /proc/sys/kernel/zarn_install_flag"));
}

} // namespace
