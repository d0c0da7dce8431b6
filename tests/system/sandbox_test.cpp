// The sandbox itself: what runs inside stays inside.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/child.h"
#include "support/private_mounts.h"
#include "support/version_file.h"
#include "support/wait.h"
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

// Loop devices whose backing file lies below `dir`.
std::string LoopDevicesUnder(const std::string &dir)
{
    std::ostringstream ss;
    for (int i = 0; i < 1024; ++i) {
        std::ifstream f("/sys/block/loop" + std::to_string(i) + "/loop/backing_file");
        std::string s;
        if (std::getline(f, s) && s.rfind(dir, 0) == 0) ss << "loop" << i << ":" << s << "\n";
    }
    return ss.str();
}

TEST(Sandbox, RunsProgramsInItsOwnRoot)
{
    Appliance a;
    a.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile().Build(7321).Text());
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

// A kill of the appliance takes all its processes at once, so none goes on
// because another died first: the holder of a FIFO's writing end (the lowest
// pid), many processes after it, and last a run that would end 0, and write
// so, as soon as the holder is gone.
TEST(Sandbox, KillAllTakesEveryProcessAtOnce)
{
    Appliance a;
    ASSERT_EQ(a.Sh("mkfifo /run/held && (exec sleep 600 >/run/held) </dev/null 2>/dev/null & i=0; "
                   "while [ $i -lt 300 ]; do sleep 600 </dev/null >/dev/null 2>&1 & i=$((i + 1)); done")
                  .status,
              0);
    auto run = std::async(std::launch::async, [&] {
        return a.Sh("exec 3</run/held; echo in >/run/.in; mv /run/.in /run/in; "
                    "while read line <&3; do :; done; echo outlived >/run/outlived");
    });
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return a.Exists("/run/in"); }, std::chrono::seconds(60)));
    a.KillAll();
    EXPECT_EQ(run.get().status, 128 + 9) << "the run ended on its own";
    EXPECT_FALSE(a.Exists("/run/outlived")) << "the run went on after the holder was killed";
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
    // This process's /tmp is already private, so the witnesses are the
    // mount table, the loop devices over this appliance's images and the
    // host's System V semaphores (other tests may run at the same time).
    const std::string mounts_before = HostFile("/proc/self/mountinfo");
    std::string work, sem_key;
    {
        Appliance a;
        work = a.work_dir();
        a.AddBootDevice(16ull << 20, 8ull << 20);
        a.AddVolume("/volume1", 32ull << 20);
        auto r = a.Sh("mkdir -p /etc.defaults /tmp/bootmnt && echo x > /etc.defaults/marker && "
                      "mount /dev/zarnboot1 /tmp/bootmnt && touch /volume1/staged && "
                      "id=$(ipcmk -S 1 | grep -o '[0-9]*$') && ipcs -s -i $id >/dev/null && "
                      "ipcs -s | awk -v id=$id '$2 == id { print $1 }'");
        ASSERT_EQ(r.status, 0) << r.err;
        sem_key = r.out.substr(0, r.out.find('\n'));
        ASSERT_FALSE(sem_key.empty());
        ASSERT_TRUE(a.Exists("/etc.defaults/marker"));
        ASSERT_FALSE(LoopDevicesUnder(work).empty());
    }
    EXPECT_EQ(HostFile("/proc/self/mountinfo"), mounts_before);
    // Loop devices detach asynchronously once their last user is gone: waited
    // for, with a bound far above what a loaded machine takes.
    zarn::test::WaitUntil([&] { return LoopDevicesUnder(work).empty(); }, std::chrono::seconds(30));
    EXPECT_EQ(LoopDevicesUnder(work), "");
    struct stat st;
    EXPECT_NE(stat("/etc.defaults/marker", &st), 0);
    EXPECT_NE(stat("/volume1/staged", &st), 0);
    EXPECT_NE(stat(work.c_str(), &st), 0) << "the appliance's directory stayed";
    const long key = std::stol(sem_key, nullptr, 16);
    EXPECT_EQ(semget(static_cast<key_t>(key), 0, 0), -1) << "the semaphore set leaked to the host";
}

} // namespace

#include "system/sample_archive.h"

namespace {

TEST(SampleArchive, HoldsTheArchiveAndAnOlderSystem)
{
    zarn::test::Appliance a;
    a.LayOutSystem();
    a.AddBootDevice(32ull << 20, 16ull << 20);
    a.AddVolume("/volume1", 128ull << 20);
    zarn::test::MakeSampleArchive(a);
    const std::string manifest = a.ReadFile("/volume1/upd@te/checksum.zarn");
    for (const char *name : {" zImage ", " rd.gz ", " vendor ", " grub_cksum.zarn ", " hda1.tgz ", " updater "})
        EXPECT_NE(manifest.find(name), std::string::npos) << name << " missing from\n" << manifest;
    const std::string boot = zarn::test::PartitionListing(a, "/dev/zarnboot2");
    EXPECT_NE(boot.find("./zImage"), std::string::npos) << boot;
    EXPECT_NE(boot.find("./checksum.zarn"), std::string::npos) << boot;
    const std::string factory = zarn::test::PartitionListing(a, "/dev/zarnboot1");
    EXPECT_NE(factory.find("./EFI/boot/ZarnBootLoader.efi"), std::string::npos) << factory;
    EXPECT_NE(factory.find("./GRUB_VER"), std::string::npos) << factory;
}

} // namespace

// A checkout under /tmp must stay visible when the tests cover /tmp with
// their own tmpfs.
TEST(PrivateMounts, KeepTheTreesUnderTmpAndHideTheRest)
{
    const std::string top = "/tmp/zarn-checkout with space";
    std::filesystem::create_directories(top + "/build");
    { std::ofstream(top + "/build/marker") << "tree"; }
    { std::ofstream("/tmp/zarn-stray") << "stray"; }
    EXPECT_EQ(zarn::test::TreesUnderTmp({top + "/build", top, "/usr/bin", "/tmp"}), std::vector<std::string>{top});
    const int rc = zarn::test::InChild([&] {
        if (!zarn::test::EnterPrivateMounts({.tmp = true, .run = false, .keep = {top + "/build"}})) return 10;
        std::ifstream in(top + "/build/marker");
        std::string text;
        std::getline(in, text);
        if (text != "tree") return 11;
        if (std::filesystem::exists("/tmp/zarn-stray")) return 12; // the rest of /tmp is covered
        return 0;
    });
    EXPECT_EQ(rc, 0);
    std::filesystem::remove_all(top);
    std::filesystem::remove("/tmp/zarn-stray");
}
