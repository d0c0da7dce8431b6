// The boot-device lock and the boot and factory partition mounts, on the
// sandbox's loop partitions and in its own IPC namespace. Each body is one
// process of the appliance; the kernel gives back the semaphore units a
// process still holds when it ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hw_seams.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BootLockValue;
using zarn::test::InAppliance;
using zarn::test::MountedAt;

constexpr const char *kFlag = "/proc/sys/kernel/zarn_install_flag";
constexpr const char *kBootMount = ZARN_BOOT_MOUNT_POINT;

class BootLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.MakeDir("/etc.defaults");
        box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\n");
        box.WriteFile(kFlag, "0");
    }

    // The boot device with a marker file naming each partition.
    void BootDevice(const std::string &node = "/dev/zarnboot")
    {
        box.AddDisk(node, {{16ull << 20, "ext2"}, {16ull << 20, "ext2"}});
        for (const char *p : {"1", "2"}) {
            auto r = zarn::test::OnPartition(box, node + p, std::string("touch partition") + p);
            ASSERT_EQ(0, r.status) << r.err;
        }
    }

    Appliance box;
};

// The lock's value and the install flag as a process sees them now: -1 when
// the semaphore set does not exist, "missing" when the flag cannot be read.
struct LockState {
    int sem;
    std::string flag;
    bool operator==(const LockState &) const = default;
    friend void PrintTo(const LockState &s, std::ostream *os) { *os << "sem=" << s.sem << " flag=" << s.flag; }
};

LockState Now()
{
    std::string flag = "missing";
    if (zarn::UniqueFile f{std::fopen(ZARN_BOOT_INSTALL_FLAG, "r")}) {
        char b[16] = {};
        flag = std::fgets(b, sizeof b, f.get()) ? b : "";
    }
    return {BootLockValue(), flag};
}

// The "partition" marker files at dir.
std::string Markers(const std::string &dir)
{
    std::string names;
    if (zarn::UniqueDir d{::opendir(dir.c_str())}) {
        while (const dirent *e = ::readdir(d.get()))
            if (std::string(e->d_name).starts_with("partition")) names += std::string(e->d_name) + "\n";
    }
    return names;
}

// Another process of the appliance, started by a body: fn runs there and
// may write to the descriptor it is given; its text comes back through it.
class Other {
public:
    explicit Other(const std::function<std::string(int)> &fn)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        from_.reset(p[0]);
        zarn::UniqueFd to(p[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            from_.reset();
            const std::string text = fn(to.get());
            (void)!::write(to.get(), text.data(), text.size());
            ::_exit(0);
        }
    }
    ~Other() { Kill(); }
    // Whether it has written anything (or ended) by now.
    bool Said() const
    {
        pollfd p{from_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // The next line it writes.
    std::string Line()
    {
        std::string line;
        char c;
        while (::read(from_.get(), &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // The rest of its text, once it has ended.
    std::string Result()
    {
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(from_.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        Reap();
        return text;
    }
    void Kill()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        Reap();
    }

private:
    void Reap()
    {
        int st;
        while (pid_ > 0 && ::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    zarn::UniqueFd from_;
    pid_t pid_ = -1;
};

std::string Text(int rc, const LockState &s)
{
    return "rc=" + std::to_string(rc) + " sem=" + std::to_string(s.sem) + " flag=" + s.flag;
}

// Waits (at most 10 s) until a process waits for the lock's unit: nothing
// tells when a semop starts to wait, so the count is looked at.
bool UntilOneWaits()
{
    return zarn::test::WaitUntil([] { return BootLockValue(GETNCNT) == 1; }, std::chrono::seconds(10));
}

TEST_F(BootLockTest, MountTakesTheLockAndRaisesTheInstallFlagUntilTheUnmount)
{
    BootDevice();
    InAppliance(box, [] {
        EXPECT_EQ(ZARNBootPartitionMount(), 0);
        EXPECT_EQ(Now(), (LockState{0, "1"}));
        EXPECT_EQ(Markers(kBootMount), "partition2\n");
        EXPECT_EQ(ZARNBootPartitionUmount(), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_EQ("", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, FactoryPartitionIsPartitionOne)
{
    BootDevice();
    InAppliance(box, [] {
        EXPECT_EQ(ZARNFactoryPartitionMount(), 0);
        EXPECT_EQ(Now(), (LockState{0, "1"}));
        EXPECT_EQ(Markers(kBootMount), "partition1\n");
        EXPECT_EQ(MountedAt(kBootMount), "/dev/zarnboot1\n");
        EXPECT_EQ(ZARNFactoryPartitionUmount(), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_EQ("", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, EfiMountPutsTheFactoryPartitionAtBootEfi)
{
    BootDevice();
    InAppliance(box, [] {
        EXPECT_EQ(BootEfiPartitionMountSet(1), 0);
        EXPECT_EQ(Now(), (LockState{0, "1"}));
        EXPECT_EQ(MountedAt("/boot/efi"), "/dev/zarnboot1\n");
        EXPECT_EQ(BootEfiPartitionMountSet(0), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
        EXPECT_EQ(MountedAt("/boot/efi"), "");
    });
}

TEST_F(BootLockTest, DiskBootDeviceOnModelsThatSayAliNxm)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "ali_nxm=\"yes\"\n");
    BootDevice("/dev/sda");
    InAppliance(box, [] { EXPECT_EQ(ZARNBootPartitionMount(), 0); });
    EXPECT_EQ("/dev/sda2\n", MountedAt(box, kBootMount));
    InAppliance(box, [] { ZARNBootPartitionUmount(); });
    InAppliance(box, [] { EXPECT_EQ(ZARNFactoryPartitionMount(), 0); });
    EXPECT_EQ("/dev/sda1\n", MountedAt(box, kBootMount));
    InAppliance(box, [] { ZARNFactoryPartitionUmount(); });
    InAppliance(box, [] { EXPECT_EQ(BootDeviceMountSet(nullptr, 1), 0); }); // no device named: the boot partition
    EXPECT_EQ("/dev/sda2\n", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, SecondMountWaitsUntilTheFirstUnmounts)
{
    BootDevice();
    InAppliance(box, [] {
        ASSERT_EQ(ZARNBootPartitionMount(), 0);
        EXPECT_EQ(Now(), (LockState{0, "1"}));
        Other second([](int) {
            const int rc = ZARNFactoryPartitionMount();
            return Text(rc, Now());
        });
        ASSERT_TRUE(UntilOneWaits());
        EXPECT_FALSE(second.Said()) << "second did not wait";
        EXPECT_EQ(ZARNBootPartitionUmount(), 0);
        // The waiter may take the unit before the holder looks at it again.
        EXPECT_EQ(second.Result(), "rc=0 sem=0 flag=1");
    });
    EXPECT_EQ("/dev/zarnboot1\n", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, KilledHolderGivesTheLockBack)
{
    BootDevice();
    InAppliance(box, [] {
        Other holder([](int to) {
            const std::string said = ZARNBootPartitionMount() == 0 ? "mounted\n" : "mount failed\n";
            (void)!::write(to, said.data(), said.size());
            ::pause();
            return std::string();
        });
        ASSERT_EQ(holder.Line(), "mounted");
        Other waiter([](int) {
            const int rc = BootLock();
            return Text(rc, Now());
        });
        ASSERT_TRUE(UntilOneWaits());
        holder.Kill();
        // The waiter gets the unit the killed holder still had; the mount stays.
        EXPECT_EQ(waiter.Result(), "rc=1 sem=0 flag=1");
        EXPECT_EQ(BootLockValue(), 1);
    });
    EXPECT_EQ("/dev/zarnboot2\n", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, OccupiedMountPointIsRefused)
{
    BootDevice();
    ASSERT_EQ(box.Sh("mkdir -p /tmp/bootmnt; mount -t tmpfs occupied /tmp/bootmnt").status, 0);
    InAppliance(box, [] {
        EXPECT_EQ(ZARNBootPartitionMount(), -1);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_EQ("occupied\n", MountedAt(box, kBootMount)); // nothing stacked on it
    EXPECT_FALSE(box.SyslogHas("failed to mount boot device"));
    EXPECT_TRUE(box.SyslogHas("mount point /tmp/bootmnt is in use, boot device /dev/zarnboot2 not mounted"));
}

// Someone inside the mount cannot keep the partition at the mount point:
// it is detached, its writes on the device, and the next mount goes on.
TEST_F(BootLockTest, UnmountOfABusyMountDetachesIt)
{
    BootDevice();
    InAppliance(box, [] {
        ASSERT_EQ(ZARNFactoryPartitionMount(), 0);
        ASSERT_EQ(0, ::system("echo written > /tmp/bootmnt/note"));
        // A file still open on the partition keeps it busy.
        zarn::UniqueFd busy(::open((std::string(kBootMount) + "/partition1").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(busy);
        EXPECT_EQ(ZARNFactoryPartitionUmount(), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
        EXPECT_EQ(MountedAt(kBootMount), "");
        EXPECT_EQ(ZARNBootPartitionMount(), 0);
        EXPECT_EQ(Markers(kBootMount), "partition2\n");
        EXPECT_EQ(ZARNBootPartitionUmount(), 0);
    });
    EXPECT_TRUE(box.SyslogHas("mount point /tmp/bootmnt is busy (errno:16); detaching it"));
    EXPECT_FALSE(box.SyslogHas("is in use"));
    EXPECT_EQ("", MountedAt(box, kBootMount));
    // On the device itself, not only in a cache the detached mount keeps.
    auto r = zarn::test::OnPartition(box, "/dev/zarnboot1", "cat note", true);
    EXPECT_EQ(r.out, "written\n") << r.err;
}

// A user of the appliance (uid 65534) whose working directory is the boot
// mount point as it is now; it stays there until killed.
std::string SitInTheMount(int to)
{
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return "no user\n";
    struct stat here{}, tmp{};
    if (::chdir(kBootMount) != 0 || ::stat(".", &here) != 0 || ::stat("/tmp", &tmp) != 0 || here.st_dev == tmp.st_dev)
        return "not inside\n";
    (void)!::write(to, "inside\n", 7);
    ::pause();
    return "";
}

// How a holder of the boot device ends, and who is left inside its mount;
// after it, the next user of the library mounts the factory partition and
// unmounts it.
struct HolderEnd {
    const char *name;
    bool mounts = false;              // the holder mounts the boot partition, else it only takes the lock
    bool user_inside = false;         // a user sits in that mount
    bool unmounts = false;            // the holder unmounts before it ends
    const char *logged = "";          // what the next user's mount logs, or ""
    bool earlier_library = false;     // the holder mounts as an earlier library did
    const char *planted = nullptr;    // shell lines run before the holder starts
    const char *while_held = nullptr; // shell lines run while it holds the device
    const char *after_end = nullptr;  // shell lines run once it has ended
    int count = 0;                    // the install count at the end
};

// A user of the appliance (uid 65534) in a /run that anyone may rename in
// moves root's note of the raise away while its holder holds, and puts it
// back once the holder has lowered the count and ended: at its old name in
// /run itself, or with the directory that holds it now.
constexpr const char kNoteMovedAway[] =
    "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c "
    "'mv -T /run/zarn_install_flag.raised /run/away 2>/dev/null || mv -T /run/zarn /run/away'";
constexpr const char kNoteMovedBack[] =
    "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c "
    "'test -d /run/away || mv -T /run/away /run/zarn_install_flag.raised; "
    "test ! -d /run/away || mv -T /run/away /run/zarn'";

// The boot partition mounted as a holder of an earlier library mounted it:
// the lock's unit taken, the count raised, no note of the raise.
bool MountAsAnEarlierLibrary()
{
    int id = -1;
    sembuf take{0, -1, SEM_UNDO};
    if (!ZARNBootSemGet(&id) || ::semop(id, &take, 1) != 0) return false;
    zarn::UniqueFd flag(::open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!flag || ::write(flag.get(), "1", 1) != 1) return false;
    (void)::mkdir(kBootMount, 0755);
    return ::mount(ZARN_BOOT_BOOT_DEVICE, kBootMount, "ext2", MS_SILENT, nullptr) == 0;
}

void PrintTo(const HolderEnd &c, std::ostream *os) { *os << c.name; }

class BootLockHolderEnd : public BootLockTest, public ::testing::WithParamInterface<HolderEnd> {};

TEST_P(BootLockHolderEnd, LeavesTheNextUserTheDeviceAndTheCountAsBefore)
{
    const HolderEnd &c = GetParam();
    BootDevice();
    if (c.planted) {
        ASSERT_EQ(box.Sh(c.planted).status, 0) << c.planted;
    }
    zarn::test::InstallCounter count(box);
    InAppliance(box, [&c] {
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        zarn::UniqueFd go_from(go[0]), go_to(go[1]);
        Other holder([&](int to) {
            const auto mount = [&] {
                return c.earlier_library ? MountAsAnEarlierLibrary() : ZARNBootPartitionMount() == 0;
            };
            const std::string said = c.mounts ? (mount() ? "mounted" : "not mounted")
                                              : (BootLock() == 1 ? "locked" : "not locked");
            (void)!::write(to, (said + "\n").data(), said.size() + 1);
            char b;
            (void)!::read(go_from.get(), &b, 1);
            if (c.unmounts) ZARNBootPartitionUmount();
            return std::string();
        });
        ASSERT_EQ(holder.Line(), c.mounts ? "mounted" : "locked");
        std::unique_ptr<Other> user;
        if (c.user_inside) {
            user = std::make_unique<Other>(SitInTheMount);
            ASSERT_EQ(user->Line(), "inside");
        }
        if (c.while_held) {
            ASSERT_EQ(::system(c.while_held), 0) << c.while_held;
        }
        ASSERT_EQ(::write(go_to.get(), "g", 1), 1);
        holder.Result();
        if (c.after_end) {
            ASSERT_EQ(::system(c.after_end), 0) << c.after_end;
        }
        EXPECT_EQ(ZARNFactoryPartitionMount(), 0);
        EXPECT_EQ(Markers(kBootMount), "partition1\n");
        EXPECT_EQ(MountedAt(kBootMount), "/dev/zarnboot1\n");
        EXPECT_EQ(ZARNFactoryPartitionUmount(), 0);
        EXPECT_EQ(BootLockValue(), 1);
        EXPECT_EQ(MountedAt(kBootMount), "");
    });
    EXPECT_EQ(count.Count(), c.count) << "written: " << count.written();
    if (*c.logged) {
        EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
    }
    EXPECT_EQ(box.SyslogHas("may stay raised until a reboot"), c.count != 0);
    EXPECT_FALSE(box.SyslogHas("is in use"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BootLockHolderEnd,
    ::testing::Values(
        HolderEnd{"WithTheLockOnly", false, false, false,
                  "install count on /proc/sys/kernel/zarn_install_flag left raised by a holder that ended; "
                  "lowering it"},
        HolderEnd{"WithTheBootPartitionMounted", true, false, false,
                  "boot device /dev/zarnboot2 left mounted at /tmp/bootmnt; unmounting it"},
        HolderEnd{"WithAUserInsideItsMount", true, true, false,
                  "mount point /tmp/bootmnt is busy (errno:16); detaching it"},
        HolderEnd{"AfterUnmountingWithAUserInside", true, true, true,
                  "mount point /tmp/bootmnt is busy (errno:16); detaching it"},
        // Its mount says it raised the count, not that it did not lower it
        // before it failed to unmount: the count is left as it is.
        HolderEnd{.name = "OfAnEarlierLibraryWithItsMountLeft",
                  .mounts = true,
                  .logged = "no note of the raise of the holder that left it; install count on "
                            "/proc/sys/kernel/zarn_install_flag may stay raised until a reboot",
                  .earlier_library = true,
                  .count = 1},
        HolderEnd{.name = "WithUsersDirectoriesAtTheNote",
                  .logged = "install count on /proc/sys/kernel/zarn_install_flag left raised by a holder that "
                            "ended; lowering it",
                  .planted = zarn::test::kPlantDirectoriesAtTheNote},
        HolderEnd{.name = "WithARootFileLinkedAtTheNote",
                  .logged = "install count on /proc/sys/kernel/zarn_install_flag left raised by a holder that "
                            "ended; lowering it",
                  .planted = zarn::test::kLinkARootFileAtTheNote},
        HolderEnd{.name = "WithARootFileOthersMayWriteAtTheNote",
                  .logged = "install count on /proc/sys/kernel/zarn_install_flag left raised by a holder that "
                            "ended; lowering it",
                  .planted = zarn::test::kRootFileOthersMayWriteAtTheNote},
        // Its note is taken away where it was made, not where the name points.
        HolderEnd{.name = "AfterUnmountingWithItsNoteMovedAwayAndBack",
                  .mounts = true,
                  .unmounts = true,
                  .planted = "chmod 0777 /run",
                  .while_held = kNoteMovedAway,
                  .after_end = kNoteMovedBack}),
    [](const auto &info) { return std::string(info.param.name); });

// A link at the mount point is removed, never followed: the partition is
// mounted on a directory made anew.
TEST_F(BootLockTest, SymlinkedMountPointIsMadeAnew)
{
    BootDevice();
    ASSERT_EQ(box.Sh("mkdir -p /srv/elsewhere; ln -s /srv/elsewhere /tmp/bootmnt").status, 0);
    InAppliance(box, [] {
        ASSERT_EQ(ZARNBootPartitionMount(), 0);
        EXPECT_EQ(MountedAt(kBootMount), "/dev/zarnboot2\n");
        EXPECT_EQ(ZARNBootPartitionUmount(), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_EQ("", MountedAt(box, "/srv/elsewhere"));
    EXPECT_EQ(box.Sh("test -d /tmp/bootmnt && ! test -L /tmp/bootmnt").status, 0);
}

// A user's hard link of a root file at the mount point is no file of root's:
// its name is taken for the mount point, and the file keeps its data.
TEST_F(BootLockTest, HardLinkedRootFileAtTheMountPointIsTakenAway)
{
    BootDevice();
    ASSERT_EQ(box.Sh("echo shared > /tmp/shared && chmod 0666 /tmp/shared && "
                     "setpriv --reuid=65534 --regid=65534 --clear-groups ln /tmp/shared /tmp/bootmnt")
                  .status,
              0);
    InAppliance(box, [] {
        ASSERT_EQ(ZARNBootPartitionMount(), 0);
        EXPECT_EQ(MountedAt(kBootMount), "/dev/zarnboot2\n");
        EXPECT_EQ(ZARNBootPartitionUmount(), 0);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_FALSE(box.SyslogHas("failed to mkdir."));
    EXPECT_EQ(box.Sh("stat -c '%u %a %F' /tmp/bootmnt").out, "0 755 directory\n");
    EXPECT_EQ(box.ReadFile("/tmp/shared"), "shared\n");
    EXPECT_EQ(box.Sh("stat -c '%h %a %u' /tmp/shared").out, "1 666 0\n");
}

TEST_F(BootLockTest, PartitionThatIsNeitherExt2NorVfatIsNotMounted)
{
    box.AddDisk("/dev/zarnboot", {{16ull << 20, "ext2"}, {16ull << 20, ""}});
    InAppliance(box, [] {
        EXPECT_EQ(ZARNBootPartitionMount(), -1);
        EXPECT_EQ(Now(), (LockState{1, "0"}));
    });
    EXPECT_EQ("", MountedAt(box, kBootMount));
    int messages = 0;
    for (const auto &line : box.Syslog())
        if (line.find("failed to mount boot device /dev/zarnboot2 /tmp/bootmnt (errno:") != std::string::npos) ++messages;
    EXPECT_EQ(1, messages);
}

TEST_F(BootLockTest, MissingInstallFlagFailsTheMountWithoutReleasingTwice)
{
    BootDevice();
    box.Remove(kFlag);
    InAppliance(box, [] {
        EXPECT_EQ(ZARNBootPartitionMount(), -1);
        EXPECT_EQ(Now(), (LockState{1, "missing"}));
    });
    EXPECT_EQ("", MountedAt(box, kBootMount));
    EXPECT_TRUE(box.SyslogHas("failed to open /proc/sys/kernel/zarn_install_flag"));
    EXPECT_FALSE(box.SyslogHas("ZARNBootSemGet fail"));
}

TEST_F(BootLockTest, ShortWriteOfTheInstallFlagGivesTheUnitBack)
{
    BootDevice();
    box.Remove(kFlag);
    ASSERT_EQ(box.Sh("ln -s /dev/full /proc/sys/kernel/zarn_install_flag").status, 0);
    InAppliance(box, [] {
        EXPECT_EQ(BootLock(), 0);
        EXPECT_EQ(BootLockValue(), 1);
    });
    EXPECT_TRUE(box.SyslogHas("failed to inc refcnt on /proc/sys/kernel/zarn_install_flag"));
    EXPECT_EQ("", MountedAt(box, kBootMount));
}

TEST_F(BootLockTest, UnlockLowersTheFlagEvenWhenItCannotBeOpened)
{
    box.Remove(kFlag);
    InAppliance(box, [] {
        EXPECT_EQ(BootUnlock(), 0);
        EXPECT_EQ(Now(), (LockState{2, "missing"})); // the unit is given back all the same
    });
    EXPECT_TRUE(box.SyslogHas("failed to open /proc/sys/kernel/zarn_install_flag"));
}

// What a local user did to the lock's set before: the mount as the updater
// calls it takes the lock alone and leaves the set root's and free.
struct TamperingCase {
    const char *name;
    zarn::test::BootSemTampering how;
    const char *logged; // the mend, as syslog tells it
};

void PrintTo(const TamperingCase &c, std::ostream *os) { *os << c.name; }

class BootLockTampered : public BootLockTest, public ::testing::WithParamInterface<TamperingCase> {};

TEST_P(BootLockTampered, MountTakesTheLockAloneAndLeavesTheSetRootsAndFree)
{
    const TamperingCase &c = GetParam();
    BootDevice();
    InAppliance(box, [&] { ASSERT_TRUE(zarn::test::BootSemTamper(c.how)); });
    // Short: a mount that waits for what the user did never ends.
    InAppliance(
        box,
        [] {
            ASSERT_EQ(ZARNFactoryPartitionMount(), 0);
            EXPECT_EQ(Now(), (LockState{0, "1"}));
            Other second([](int) { return Text(BootLock(), Now()); });
            zarn::test::WaitUntil([&] { return BootLockValue(GETNCNT) == 1 || second.Said(); },
                                  std::chrono::seconds(10));
            EXPECT_FALSE(second.Said()) << "a second process took the lock as well";
            EXPECT_EQ(ZARNFactoryPartitionUmount(), 0);
            EXPECT_EQ(second.Result(), "rc=1 sem=0 flag=1");
            EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    ByAUser, BootLockTampered,
    ::testing::Values(
        TamperingCase{"HoldsTheUnit", zarn::test::BootSemTampering::kHoldsTheUnit, "not a live root process; set free"},
        TamperingCase{"SetsZero", zarn::test::BootSemTampering::kSetsZero, "not a live root process; set free"},
        TamperingCase{"RaisesToTwo", zarn::test::BootSemTampering::kRaisesToTwo, "had the value 2; set back to 1"},
        TamperingCase{"MakesItFirst", zarn::test::BootSemTampering::kMakesItFirst, "was made by uid 65534; made anew"},
        // Real uid 65534, effective and saved uid 0: still a user's process.
        TamperingCase{"HoldsTheUnitThenWaitsInSu", zarn::test::BootSemTampering::kHoldsTheUnitThenWaitsInSu,
                      "not a live root process; set free"},
        TamperingCase{"SetsZeroThenWaitsInSu", zarn::test::BootSemTampering::kSetsZeroThenWaitsInSu,
                      "not a live root process; set free"}),
    [](const auto &info) { return std::string(info.param.name); });

// Root's set whose unit a process took without giving it back and ended (as
// a narrowed set is left when the one that held it was no holder): nobody
// can give it back, so it is set free; also when a root process started
// since has its pid, where the set was open to every user as earlier
// libraries left it when the unit was taken (narrowed by the take that
// judges it: on a set only root can operate, a live root last process is
// the one that took it). Unless a partition of the boot device is mounted,
// whose holder may be at work: then the take waits, up to its bound, and
// fails saying so.
struct LeftTakenCase {
    const char *name;
    bool partition_mounted;
    bool pid_taken_over = false; // on the open set; a root process started since has the taker's pid
};

void PrintTo(const LeftTakenCase &c, std::ostream *os) { *os << c.name; }

class BootLockLeftTaken : public BootLockTest, public ::testing::WithParamInterface<LeftTakenCase> {};

TEST_P(BootLockLeftTaken, SetFreeWhenNobodyCanHoldItElseTheWaitEnds)
{
    const LeftTakenCase &c = GetParam();
    BootDevice();
    if (c.partition_mounted) {
        ASSERT_EQ(box.Sh("mkdir -p /mnt/factory && mount /dev/zarnboot1 /mnt/factory").status, 0);
    }
    InAppliance(
        box,
        [&c] {
            int id = -1;
            if (c.pid_taken_over) {
                id = ::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
                ASSERT_GE(id, 0);
                ASSERT_EQ(::semctl(id, 0, SETVAL, 1), 0);
            } else {
                ASSERT_EQ(ZARNBootSemGet(&id), 1);
            }
            Other taker([id](int) {
                sembuf take{0, -1, 0};
                return std::string(::semop(id, &take, 1) == 0 ? "taken" : "not taken");
            });
            ASSERT_EQ(taker.Result(), "taken");
            const pid_t taken_by = ::semctl(id, 0, GETPID);
            pid_t root = -1;
            if (c.pid_taken_over) {
                ASSERT_TRUE(zarn::test::PastTheBootSemsLastChange());
                root = zarn::test::RootProcessAt(taken_by);
                ASSERT_EQ(root, taken_by) << "the taker's pid was not taken";
            }
            zarn::Cleanup end_root = [root] {
                if (root > 0) zarn::test::EndProcess(root);
            };
            // The bound, not waited for: what matters is that the wait ends.
            zarn::hw::BootLockWaitSet(std::chrono::seconds(0));
            if (c.partition_mounted) {
                EXPECT_EQ(ZARNBootPartitionMount(), -1);
                EXPECT_EQ(Now(), (LockState{0, "0"}));
            } else {
                EXPECT_EQ(ZARNBootPartitionMount(), 0);
                EXPECT_EQ(Now(), (LockState{0, "1"}));
                EXPECT_EQ(ZARNBootPartitionUmount(), 0);
                EXPECT_EQ(Now(), (LockState{1, "0"}));
            }
        },
        std::chrono::seconds(20));
    EXPECT_EQ(box.SyslogHas("not a live root process; set free"), !c.partition_mounted);
    EXPECT_EQ(box.SyslogHas("not a live root process, but /dev/zarnboot1 is mounted; waiting for its holder"),
              c.partition_mounted);
    EXPECT_EQ(box.SyslogHas("still taken after 0 s"), c.partition_mounted);
    if (c.partition_mounted) {
        EXPECT_EQ("/dev/zarnboot1\n", MountedAt(box, "/mnt/factory"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootLockLeftTaken,
                         ::testing::Values(LeftTakenCase{"NothingMounted", false},
                                           LeftTakenCase{"NothingMountedItsPidARootProcessStartedSince", false, true},
                                           LeftTakenCase{"APartitionMounted", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A holder that never lets go: the take gives up at its bound, says so,
// and releases nothing it did not take.
TEST_F(BootLockTest, TakeOfAUnitNeverGivenBackEndsAtTheBound)
{
    BootDevice();
    // Short: a take that waits for ever never ends.
    InAppliance(
        box,
        [] {
            ASSERT_EQ(ZARNBootPartitionMount(), 0);
            Other second([](int) {
                zarn::hw::BootLockWaitSet(std::chrono::seconds(0));
                return Text(ZARNFactoryPartitionMount(), Now());
            });
            EXPECT_EQ(second.Result(), "rc=-1 sem=0 flag=1");
            EXPECT_EQ(MountedAt(kBootMount), "/dev/zarnboot2\n");
            EXPECT_EQ(ZARNBootPartitionUmount(), 0);
            EXPECT_EQ(Now(), (LockState{1, "0"}));
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(box.SyslogHas("still taken after 0 s, last by process"));
    EXPECT_TRUE(box.SyslogHas("Wait fail"));
    EXPECT_FALSE(box.SyslogHas("set free"));
}

// A set open to every user whose unit a live root process holds (one of an
// earlier library): narrowed, and the holder keeps the lock until it ends.
TEST_F(BootLockTest, OpenSetHeldByARootProcessIsNarrowedAndStaysHeld)
{
    BootDevice();
    InAppliance(box, [] {
        const int id = ::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0);
        ASSERT_EQ(::semctl(id, 0, SETVAL, 1), 0);
        Other holder([id](int to) {
            sembuf take{0, -1, SEM_UNDO};
            const std::string said = ::semop(id, &take, 1) == 0 ? "held\n" : "not held\n";
            (void)!::write(to, said.data(), said.size());
            ::pause();
            return std::string();
        });
        ASSERT_EQ(holder.Line(), "held");
        Other waiter([](int) {
            const int rc = ZARNBootPartitionMount();
            return Text(rc, Now());
        });
        ASSERT_TRUE(UntilOneWaits());
        EXPECT_FALSE(waiter.Said()) << "the mount did not wait for the holder";
        EXPECT_EQ(zarn::test::BootSemNow(), (zarn::test::BootSemState{0600, 0, 0, 0}));
        holder.Kill();
        EXPECT_EQ(waiter.Result(), "rc=0 sem=0 flag=1");
    });
    EXPECT_TRUE(box.SyslogHas("was open to other users; narrowed to root"));
    EXPECT_FALSE(box.SyslogHas("set free"));
}

} // namespace
