// The sandbox itself: what runs inside stays inside.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;

std::string HostFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string LoopDevices()
{
    std::ostringstream ss;
    for (int i = 0; i < 256; ++i) {
        std::ifstream f("/sys/block/loop" + std::to_string(i) + "/loop/backing_file");
        std::string s;
        if (std::getline(f, s)) ss << i << ":" << s << "\n";
    }
    return ss.str();
}

TEST(Sandbox, RunsProgramsInItsOwnRoot)
{
    Appliance a;
    a.WriteFile("/etc.defaults/VERSION", "buildnumber=\"7321\"\n");
    auto r = a.Sh("cat /etc.defaults/VERSION; echo $$; echo err >&2; exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.substr(0, 19), "buildnumber=\"7321\"\n");
    EXPECT_EQ(r.err, "err\n");
    auto w = a.Sh("echo made > /tmp/inside");
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(a.ReadFile("/tmp/inside"), "made\n");
}

TEST(Sandbox, KernelFilesAndSyslogAreTheAppliances)
{
    Appliance a;
    a.WriteFile("/proc/sys/kernel/zarn_hw_version", "NXM-X1\n");
    auto r = a.Sh("cat /proc/sys/kernel/zarn_hw_version; logger -t updater 'updater:12 hello there'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NXM-X1\n");
    EXPECT_TRUE(a.SyslogHas("updater:12 hello there"));
}

TEST(Sandbox, TimeLimitKillsARunawayProgram)
{
    Appliance a;
    zarn::test::RunOptions o;
    o.timeout = std::chrono::seconds(1);
    auto r = a.Sh("sleep 30", o);
    EXPECT_TRUE(r.timed_out);
}

TEST(Sandbox, BootDeviceAndVolumeAreRealMounts)
{
    Appliance a;
    a.AddBootDevice(16ull << 20, 8ull << 20);
    a.AddVolume("/volume1", 64ull << 20);
    auto r = a.Sh("mkdir -p /tmp/bootmnt && mount /dev/zarnboot1 /tmp/bootmnt && "
                  "grep ' /tmp/bootmnt ' /proc/mounts && echo x > /tmp/bootmnt/f && umount /tmp/bootmnt && "
                  "grep ' /volume1 ' /proc/mounts");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("/dev/zarnboot1 /tmp/bootmnt ext2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/volume1 ext4"), std::string::npos) << r.out;
}

TEST(Sandbox, LeavesNothingOnTheHost)
{
    // What the host has before (this process's /tmp is already private, so
    // the host's mount table and loop devices are the witnesses here).
    const std::string mounts_before = HostFile("/proc/self/mountinfo");
    const std::string loops_before = LoopDevices();
    const std::string sems_before = HostFile("/proc/sysvipc/sem");
    {
        Appliance a;
        a.AddBootDevice(16ull << 20, 8ull << 20);
        a.AddVolume("/volume1", 32ull << 20);
        auto r = a.Sh("mkdir -p /etc.defaults /tmp/bootmnt && echo x > /etc.defaults/marker && "
                      "mount /dev/zarnboot1 /tmp/bootmnt && touch /volume1/staged && "
                      "ipcmk -S 1 >/dev/null && ipcs -s | grep -c 0x");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(a.Exists("/etc.defaults/marker"));
    }
    EXPECT_EQ(HostFile("/proc/self/mountinfo"), mounts_before);
    // Loop devices detach asynchronously once their last user is gone.
    for (int i = 0; i < 200 && LoopDevices() != loops_before; ++i) usleep(10000);
    EXPECT_EQ(LoopDevices(), loops_before);
    struct stat st;
    EXPECT_NE(stat("/etc.defaults/marker", &st), 0);
    EXPECT_NE(stat("/volume1/staged", &st), 0);
    EXPECT_EQ(HostFile("/proc/sysvipc/sem"), sems_before) << "a semaphore set leaked to the host";
}

} // namespace
