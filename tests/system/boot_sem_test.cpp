// The real updater after a local user tampered with the boot-device lock's
// set: the update ends as it would have without, and the set is root's and
// free again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>
#include <string>

#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "support/wait.h"
#include "system/update_road_fixture.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace {

using zarn::test::BootSemTampering;
using zarn::test::InAppliance;
using zarn::test::RunResult;
using zarn::test::UpdateRoad;

struct TamperedUpdateCase {
    const char *name;
    BootSemTampering how;
    const char *logged; // the mend, as syslog tells it
};

void PrintTo(const TamperedUpdateCase &c, std::ostream *os) { *os << c.name; }

// The factory partition holds the archive's loader.
void ExpectNewLoader(const zarn::test::Appliance &box, const std::string &when)
{
    auto factory = zarn::test::OnPartition(box, "/dev/zarnboot1",
                                           "grep -q 'GRUB_VERSION=\"4\"' GRUB_VER && "
                                           "cmp EFI/boot/ZarnBootLoader.efi /volume1/upd@te/ZarnBootLoader.efi",
                                           true);
    EXPECT_EQ(factory.status, 0) << when << ": " << factory.out << factory.err;
}

class TamperedBootSem : public UpdateRoad, public ::testing::WithParamInterface<TamperedUpdateCase> {};

TEST_P(TamperedBootSem, UpdateEndsWithTheSetRootsAndFree)
{
    const TamperedUpdateCase &c = GetParam();
    Prepare();
    InAppliance(box, [&] { ASSERT_TRUE(zarn::test::BootSemTamper(c.how)); });

    // A run that waits for what the user did never ends: cut short.
    zarn::test::RunOptions options = zarn::test::UpdaterRunOptions();
    options.timeout = std::chrono::seconds(45);
    const RunResult r = box.Run({zarn::test::kUpdater}, options);
    ASSERT_FALSE(r.timed_out) << "the update hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0");
    InAppliance(box, [] { EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree); });
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    ByAUser, TamperedBootSem,
    ::testing::Values(
        TamperedUpdateCase{"HoldsTheUnit", BootSemTampering::kHoldsTheUnit, "not a live root process; set free"},
        TamperedUpdateCase{"SetsZero", BootSemTampering::kSetsZero, "not a live root process; set free"},
        TamperedUpdateCase{"RaisesToTwo", BootSemTampering::kRaisesToTwo, "had the value 2; set back to 1"},
        TamperedUpdateCase{"MakesItFirst", BootSemTampering::kMakesItFirst, "was made by uid 65534; made anew"}),
    [](const auto &info) { return std::string(info.param.name); });

// The boot partition holds the archive's boot files, the volume the staged
// archive, the factory partition the archive's loader.
void ExpectEverythingNewAndStaged(const zarn::test::Appliance &box, const std::string &when)
{
    auto boot = zarn::test::OnPartition(
        box, "/dev/zarnboot2",
        "/usr/lib/zarn-test/make_manifest --check \"$m\" && cmp zImage /volume1/upd@te/zImage", true);
    EXPECT_EQ(boot.status, 0) << when << ": " << boot.out << boot.err;
    auto staged = box.Sh("/usr/lib/zarn-test/make_manifest --check /volume1 && test -e /volume1/ZarnUpgrade.tar");
    EXPECT_EQ(staged.status, 0) << when << ": " << staged.out << staged.err;
    ExpectNewLoader(box, when);
}

// A user whose process waits in the set-uid su after it took the unit or
// set the value to 0: real uid 65534, effective and saved uid 0. No update
// waits for it: neither the first, nor the next, nor one after it ended.
class UserWaitingInSu : public UpdateRoad, public ::testing::WithParamInterface<TamperedUpdateCase> {
protected:
    void ExpectUpdate(const std::string &when)
    {
        zarn::test::RunOptions options = zarn::test::UpdaterRunOptions();
        options.timeout = std::chrono::seconds(45);
        const RunResult r = box.Run({zarn::test::kUpdater}, options);
        ASSERT_FALSE(r.timed_out) << when << ": the update hung";
        EXPECT_EQ(r.status, 0) << when << ": " << r.err;
        EXPECT_EQ(LastRecord(), "R:0:") << when;
        ExpectEverythingNewAndStaged(box, when);
        InAppliance(box, [] { EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree); });
    }
};

TEST_P(UserWaitingInSu, NoUpdateWaitsForIt)
{
    const TamperedUpdateCase &c = GetParam();
    Prepare();
    InAppliance(box, [&] {
        pid_t user = 0;
        ASSERT_TRUE(zarn::test::BootSemTamper(c.how, &user)) << "the user does not wait in su";
        ASSERT_EQ(zarn::StatusFileReplace("/run/user.pid", std::to_string(user)), 0);
    });
    const std::string user = box.ReadFile("/run/user.pid");

    ASSERT_NO_FATAL_FAILURE(ExpectUpdate("first update"));
    EXPECT_TRUE(box.SyslogHas("was open to other users; narrowed to root"));
    EXPECT_TRUE(box.SyslogHas("was left at 0 by process " + user + ", not a live root process; set free"));
    ASSERT_NO_FATAL_FAILURE(ExpectUpdate("next update"));
    InAppliance(box, [&] {
        ASSERT_EQ(zarn::test::ProcessUids(std::stoi(user)), "65534 0 0 0") << "the user left su";
        ASSERT_TRUE(zarn::test::EndProcess(std::stoi(user)));
    });
    ASSERT_NO_FATAL_FAILURE(ExpectUpdate("update after the user ended"));
}

INSTANTIATE_TEST_SUITE_P(
    ByAUser, UserWaitingInSu,
    ::testing::Values(TamperedUpdateCase{"HoldsTheUnit", BootSemTampering::kHoldsTheUnitThenWaitsInSu, ""},
                      TamperedUpdateCase{"SetsZero", BootSemTampering::kSetsZeroThenWaitsInSu, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A user set the value to 0 on the set as earlier libraries left it (open
// to all) and ended; a root process started later got the user's pid, as
// pids come round again. It holds nothing, and no update waits for it:
// whether the update narrows the set itself, or another root process did
// so before, with nothing but a get of its id.
struct PidTakenOverCase {
    const char *name;
    bool narrowed_before;
};

void PrintTo(const PidTakenOverCase &c, std::ostream *os) { *os << c.name; }

class UsersPidTakenOverByRoot : public UpdateRoad, public ::testing::WithParamInterface<PidTakenOverCase> {};

TEST_P(UsersPidTakenOverByRoot, NoUpdateWaitsForTheRootProcess)
{
    const PidTakenOverCase &c = GetParam();
    Prepare();
    InAppliance(box, [&] {
        ASSERT_TRUE(zarn::test::BootSemTamper(BootSemTampering::kSetsZero));
        const pid_t user = ::semctl(::semget(ZARN_BOOT_SEM_KEY, 0, 0), 0, GETPID);
        ASSERT_GT(user, 0);
        ASSERT_TRUE(zarn::test::PastTheBootSemsLastChange());
        ASSERT_EQ(zarn::test::RootProcessAt(user), user) << "the user's pid was not taken";
        ASSERT_EQ(zarn::test::ProcessUids(user), "0 0 0 0");
        ASSERT_EQ(zarn::StatusFileReplace("/run/user.pid", std::to_string(user)), 0);
        if (c.narrowed_before) {
            int id = -1;
            ASSERT_EQ(ZARNBootSemGet(&id), 1);
            ASSERT_EQ(zarn::test::BootSemNow(), (zarn::test::BootSemState{0600, 0, 0, 0}));
        }
    });
    const std::string user = box.ReadFile("/run/user.pid");

    // A run that waits for the root process fails at its bound: cut short.
    zarn::test::RunOptions options = zarn::test::UpdaterRunOptions();
    options.timeout = std::chrono::seconds(45);
    const RunResult r = box.Run({zarn::test::kUpdater}, options);
    ASSERT_FALSE(r.timed_out) << "the update waited for the root process";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(box.SyslogHas("was left at 0 by process " + user + ", not a live root process; set free"));
    InAppliance(box, [&] {
        EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree);
        ASSERT_EQ(zarn::test::ProcessUids(std::stoi(user)), "0 0 0 0") << "the root process ended";
        EXPECT_TRUE(zarn::test::EndProcess(std::stoi(user)));
    });
}

INSTANTIATE_TEST_SUITE_P(ByAUser, UsersPidTakenOverByRoot,
                         ::testing::Values(PidTakenOverCase{"NarrowedByTheUpdate", false},
                                           PidTakenOverCase{"NarrowedBeforeTheUpdate", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// How a user makes itself the set's last process behind a root holder of an
// earlier library, on the set as that library left it (open to all): a
// wait for zero that ends at once, or one that waited and ends at the take.
struct BehindTheHolder {
    const char *name;
    bool waits_before_the_take;
};

void PrintTo(const BehindTheHolder &c, std::ostream *os) { *os << c.name; }

class HolderBehindAUser : public UpdateRoad, public ::testing::WithParamInterface<BehindTheHolder> {};

// The user's wait for zero; back once it has ended (waits: once it waits).
pid_t UserWaitsForZero(int id, bool waits)
{
    const pid_t user = ::fork();
    if (user == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        sembuf zero{0, 0, 0};
        ::_exit(::semop(id, &zero, 1) == 0 ? 0 : 2);
    }
    if (user > 0 && waits) {
        if (!zarn::test::WaitUntil([id] { return ::semctl(id, 0, GETZCNT) == 1; })) return -1;
    } else if (user > 0) {
        int st = 0;
        if (::waitpid(user, &st, 0) != user || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    }
    return user;
}

TEST_P(HolderBehindAUser, FactoryUpdateWaitsForTheHolderAndLeavesItsMountAlone)
{
    const BehindTheHolder &c = GetParam();
    Prepare();
    zarn::test::Must(box.Sh("mkfifo -m 0600 /run/let-go"), "fifo");
    InAppliance(box, [&] {
        const int id = ::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0);
        ASSERT_EQ(::semctl(id, 0, SETVAL, 1), 0);
        pid_t user = c.waits_before_the_take ? UserWaitsForZero(id, true) : 0;
        ASSERT_GE(user, 0);
        // The holder: takes the unit and mounts the boot partition as an
        // earlier library does; when told, unmounts, gives the unit back and
        // says how the unmount went.
        int held[2];
        ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
        zarn::UniqueFd held_from(held[0]), held_to(held[1]);
        const pid_t holder = ::fork();
        if (holder == 0) {
            sembuf take{0, -1, SEM_UNDO}, give{0, 1, SEM_UNDO};
            if (::semop(id, &take, 1) != 0 || (::mkdir(ZARN_BOOT_MOUNT_POINT, 0755) != 0 && errno != EEXIST) ||
                ::mount("/dev/zarnboot2", ZARN_BOOT_MOUNT_POINT, "ext2", MS_SILENT, nullptr) != 0)
                ::_exit(1);
            (void)!::write(held_to.get(), "h", 1);
            char go = 0;
            zarn::UniqueFd let_go(::open("/run/let-go", O_RDONLY | O_CLOEXEC));
            if (!let_go || ::read(let_go.get(), &go, 1) != 1) ::_exit(2);
            const std::string said = ::umount(ZARN_BOOT_MOUNT_POINT) == 0 ? "unmounted" : "umount failed";
            ::semop(id, &give, 1);
            ::_exit(zarn::StatusFileReplace("/run/holder-said", said) == 0 ? 0 : 3);
        }
        ASSERT_GT(holder, 0);
        held_to.reset();
        char h = 0;
        ASSERT_EQ(::read(held_from.get(), &h, 1), 1) << "the holder did not take the unit and mount";
        if (!c.waits_before_the_take) user = UserWaitsForZero(id, false);
        ASSERT_GT(user, 0);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return ::semctl(id, 0, GETPID) == user; }))
            << "the user is not the last process";
    });

    auto factory = std::async(std::launch::async, [&] {
        return box.Run({zarn::test::kUpdater, "-f", "/volume1/upd@te"}, zarn::test::UpdaterRunOptions());
    });
    InAppliance(box, [] {
        // Until it waits, or (wrongly) takes the unit and clears the mount.
        zarn::test::WaitUntil(
            [] {
                return zarn::test::BootLockValue(GETNCNT) == 1 ||
                       zarn::test::MountedAt(ZARN_BOOT_MOUNT_POINT) != "/dev/zarnboot2\n";
            },
            std::chrono::seconds(60));
        EXPECT_EQ(zarn::test::BootLockValue(GETNCNT), 1) << "the factory update did not wait for the holder";
        EXPECT_EQ(zarn::test::MountedAt(ZARN_BOOT_MOUNT_POINT), "/dev/zarnboot2\n") << "the holder's mount went";
    });
    zarn::test::Must(box.Sh("echo go > /run/let-go"), "let go");
    const RunResult r = factory.get();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.ReadFile("/run/holder-said"), "unmounted");
    ExpectNewLoader(box, "after the holder");
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    InAppliance(box, [] { EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree); });
    EXPECT_TRUE(box.SyslogHas("is mounted; waiting for its holder"));
    EXPECT_FALSE(box.SyslogHas("set free"));
    EXPECT_FALSE(box.SyslogHas("left mounted"));
}

INSTANTIATE_TEST_SUITE_P(ByAUser, HolderBehindAUser,
                         ::testing::Values(BehindTheHolder{"WaitForZeroAfterTheTake", false},
                                           BehindTheHolder{"WaitForZeroEndedByTheTake", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A user who made every semaphore set the system allows before root's first
// use: the run ends, and says why.
class SemaphoreSetsUsedUp : public UpdateRoad {};

TEST_F(SemaphoreSetsUsedUp, RunEndsNamingTheCause)
{
    Prepare();
    InAppliance(box, [] {
        const pid_t user = ::fork();
        if (user == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            while (::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0) {
            }
            ::_exit(errno == ENOSPC ? 0 : 2);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(user, &st, 0), user);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the sets were not used up";
    });
    const RunResult r = Update();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 21) << r.err;
    EXPECT_TRUE(box.SyslogHas("failed to get boot device semaphore 0x31749320 (errno:28, No space left on device); "
                              "the system's semaphore sets are all in use"));
    EXPECT_TRUE(box.SyslogHas("ZARNBootSemGet fail"));
}

// A user who makes the set again whenever it is gone, in a tight loop, races
// root between the removal of the user's set and the making of root's own:
// however often the user wins, it only delays the take.
TEST(BootSemRace, UserRemakingTheSetInATightLoopCannotFailTheTake)
{
    zarn::test::Appliance box;
    InAppliance(
        box,
        [] {
            const pid_t user = ::fork();
            if (user == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
                for (;;) (void)::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | 0666);
            }
            ASSERT_GT(user, 0);
            zarn::Cleanup stop = [user] {
                ::kill(user, SIGKILL);
                ::waitpid(user, nullptr, 0);
            };
            int failed = 0;
            for (int take = 0; take < 100; ++take) {
                // Root's set goes; the user's comes first.
                const int own = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
                if (own >= 0) ::semctl(own, 0, IPC_RMID);
                ASSERT_TRUE(zarn::test::WaitUntil([] {
                    semid_ds ds{};
                    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
                    return id >= 0 && ::semctl(id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.cuid == 65534;
                }));
                int id = -1;
                if (ZARNBootSemGet(&id) != 1) ++failed;
            }
            EXPECT_EQ(failed, 0) << "takes a racing user made fail";
            EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree);
        },
        std::chrono::seconds(120));
}

} // namespace
