// The boot-device semaphore, in a private IPC namespace of a child process so
// that the host's own set (if any) is never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

// The lock's private header logs under its includer's tag.
#define ZARN_SRC "boot_sem_test"
#include "boot/boot_internal.h"
#include "hw_seams.h"
#include "support/wait.h"
#include "zarn/hardware.h"
#include "zarn/trusted_file.h"

namespace {

// Runs fn in a child with its own IPC namespace and its own /run (where the
// lock's helpers keep their files); its exit status is the result.
int InIpcNamespace(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) _exit(100);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            _exit(101);
        _exit(fn());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(BootSemGet, NullPointerFails)
{
    EXPECT_EQ(0, InIpcNamespace([] { return ZARNBootSemGet(nullptr); }));
}

TEST(BootSemGet, FirstUserCreatesTheSetRootsAndFreeAndLaterUsersShareIt)
{
    EXPECT_EQ(0, InIpcNamespace([] {
        int first = -1, second = -1;
        if (ZARNBootSemGet(&first) != 1 || first < 0) return 1;
        if (semctl(first, 0, GETVAL) != 1) return 2;
        if (ZARNBootSemGet(&second) != 1 || second != first) return 3;
        if (semget(ZARN_BOOT_SEM_KEY, 1, 0) != first) return 4; // the fixed key
        struct semid_ds ds{};
        if (semctl(first, 0, IPC_STAT, &ds) != 0 || (ds.sem_perm.mode & 0777) != 0600) return 5;
        return 0;
    }));
}

TEST(BootSemGet, ExistingValueIsNotReset)
{
    // A set held by another process keeps its value for the next caller.
    EXPECT_EQ(0, InIpcNamespace([] {
        int id = -1;
        if (ZARNBootSemGet(&id) != 1) return 1;
        if (semctl(id, 0, SETVAL, 0) != 0) return 2;
        int again = -1;
        if (ZARNBootSemGet(&again) != 1 || again != id) return 3;
        return semctl(id, 0, GETVAL) == 0 ? 0 : 4;
    }));
}

TEST(BootSemGet, UnusableExistingSetIsAFailure)
{
    // A set under the key that this user may not use must not pass as an
    // id of -1.
    EXPECT_EQ(0, InIpcNamespace([] {
        if (semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0600) < 0) return 3;
        if (setgid(65534) != 0 || setuid(65534) != 0) return 4;
        int id = 12345;
        if (ZARNBootSemGet(&id) != 0) return 5;
        return id == 12345 ? 0 : 6;
    }));
}

TEST(BootSemGet, SetItsCreatorNeverSetFreeIsSetFreeOnceTheCreatorIsGone)
{
    // A creator killed between making the set and setting it free leaves it
    // at 0 with nobody holding it. Until the clock says it is gone, it may
    // still be at work and the set is left as it is.
    EXPECT_EQ(0, InIpcNamespace([] {
        const int made = semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (made < 0) return 1;
        int id = -1;
        if (ZARNBootSemGet(&id) != 1 || id != made) return 2;
        if (semctl(id, 0, GETVAL) != 0) return 3;
        struct semid_ds ds{};
        if (semctl(id, 0, IPC_STAT, &ds) != 0) return 4;
        if (!zarn::test::WaitUntil([&] { return std::time(nullptr) >= ds.sem_ctime + 5; }, std::chrono::seconds(10)))
            return 5;
        if (ZARNBootSemGet(&id) != 1 || id != made) return 6;
        return semctl(id, 0, GETVAL) == 1 ? 0 : 7;
    }));
}

// Who may hold the lock of the set as root found it open to users and noted
// it: a live process whose every uid is 0 and that started no later than
// the set's last change, in whole seconds as the set tells its times. A
// user's process that runs a set-uid program (su waiting for a password)
// keeps its real uid; one that has ended holds nothing, whatever its uids
// were; one that started after the change got the pid of the process that
// made it.
enum class Change { kAfterTheStart, kInTheSecondOfTheStart, kBeforeTheStart };

struct HolderUids {
    const char *name;
    uid_t real, effective, saved, fs;
    bool ends;
    bool may_hold;
    Change change = Change::kAfterTheStart;
};

void PrintTo(const HolderUids &c, std::ostream *os) { *os << c.name; }

class BootSemHolder : public ::testing::TestWithParam<HolderUids> {};

// Whether pid may hold the unit of the set root narrowed just now, noting
// its last change in the second changed, by pid, and nothing since.
// The wall clock's second as the judge reads it: time() may read a coarse
// clock that lags it across a second's boundary.
time_t WallSecond()
{
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    return real.tv_sec;
}

bool MayHoldTheSetNarrowedNow(pid_t pid, time_t changed)
{
    timespec real{}, boot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const zarn::boot::NarrowedNote note{1, pid, 0, changed, zarn::boot::ChangedBy(changed, real, boot)};
    return zarn::boot::MayHold(1, semid_ds{}, pid, zarn::boot::LastProcessRead(pid), &note);
}

TEST_P(BootSemHolder, OnlyALiveProcessWhoseEveryUidIsRootStartedBeforeTheChange)
{
    const HolderUids &c = GetParam();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const time_t before = WallSecond();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (setresuid(c.real, c.effective, c.saved) != 0) _exit(1);
        setfsuid(c.fs);
        if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != c.fs || write(ready[1], "r", 1) != 1) _exit(2);
        if (c.ends) _exit(0);
        pause();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(ready[1]);
    char r = 0;
    EXPECT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    const time_t after = WallSecond();
    if (c.ends) {
        // Ended, not yet waited for.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    // The process started in a second from before to after. A change two
    // seconds before that is one it cannot have made, whatever the clock's
    // fraction of a second.
    const time_t changed = c.change == Change::kBeforeTheStart          ? before - 2
                           : c.change == Change::kInTheSecondOfTheStart ? after
                                                                        : after + 1;
    EXPECT_EQ(MayHoldTheSetNarrowedNow(pid, changed), c.may_hold);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(MayHoldTheSetNarrowedNow(pid, after + 1)) << "gone";
}

INSTANTIATE_TEST_SUITE_P(
    Uids, BootSemHolder,
    ::testing::Values(HolderUids{"Root", 0, 0, 0, 0, false, true},
                      HolderUids{"UserInASetUidProgram", 65534, 0, 0, 0, false, false},
                      HolderUids{"EffectiveUser", 0, 65534, 0, 65534, false, false},
                      HolderUids{"SavedUser", 0, 0, 65534, 0, false, false},
                      HolderUids{"FileSystemUser", 0, 0, 0, 65534, false, false},
                      HolderUids{"EndedRoot", 0, 0, 0, 0, true, false},
                      HolderUids{"RootStartedInTheSecondOfTheChange", 0, 0, 0, 0, false, true,
                                 Change::kInTheSecondOfTheStart},
                      HolderUids{"RootStartedAfterTheChange", 0, 0, 0, 0, false, false, Change::kBeforeTheStart}),
    [](const auto &info) { return std::string(info.param.name); });

// The verdict on the set's last process from what the take knows: the
// process as /proc tells it, the set now and root's note of it. Times in
// the boot clock, ns.
constexpr int kSem = 7;
constexpr pid_t kLast = 4321;
constexpr long long kOtime = 1700000000, kChangedBy = 5000000000;

enum class Noted { kNothing, kTheSetAsItIs, kTheSetByAnEarlierLibrary, kAnotherSet, kAnotherLast, kAnotherSemop };

struct VerdictCase {
    const char *name;
    bool live_root;
    long long started;
    Noted noted;
    bool may_hold;
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class BootSemVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(BootSemVerdict, ALiveRootProcessHoldsUnlessItStartedAfterAChangeUsersCouldMake)
{
    const VerdictCase &c = GetParam();
    semid_ds now{};
    now.sem_otime = kOtime;
    zarn::boot::NarrowedNote note{kSem, kLast, kOtime, kOtime - 3, kChangedBy};
    if (c.noted == Noted::kTheSetByAnEarlierLibrary) note.changed_by = -1;
    if (c.noted == Noted::kAnotherSet) note.id = kSem + 1;
    if (c.noted == Noted::kAnotherLast) note.last = kLast + 1;
    if (c.noted == Noted::kAnotherSemop) note.otime = kOtime - 1;
    const zarn::boot::LastProcess process{c.live_root, c.started};
    EXPECT_EQ(zarn::boot::MayHold(kSem, now, kLast, process, c.noted == Noted::kNothing ? nullptr : &note),
              c.may_hold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSemVerdict,
    ::testing::Values(
        VerdictCase{"EndedOnRootsSet", false, 1, Noted::kNothing, false},
        // Only root may operate root's set: its last process made the change.
        VerdictCase{"RootOnRootsSetWhenEverItStarted", true, 900 * kChangedBy, Noted::kNothing, true},
        VerdictCase{"RootStartedByTheChangeUsersCouldMake", true, kChangedBy, Noted::kTheSetAsItIs, true},
        VerdictCase{"RootStartedAfterTheChangeUsersCouldMake", true, kChangedBy + 1, Noted::kTheSetAsItIs, false},
        VerdictCase{"EndedBeforeTheChangeUsersCouldMake", false, 1, Noted::kTheSetAsItIs, false},
        VerdictCase{"RootWhoseStartCannotBeTold", true, -1, Noted::kTheSetAsItIs, true},
        // An earlier library noted the change in the wall clock alone.
        VerdictCase{"RootAfterAChangeAnEarlierLibraryNoted", true, 900 * kChangedBy,
                    Noted::kTheSetByAnEarlierLibrary, true},
        VerdictCase{"RootWhenTheNoteIsOfAnotherSet", true, 900 * kChangedBy, Noted::kAnotherSet, true},
        // Root set its value or took its unit since the narrowing.
        VerdictCase{"RootWhenRootSetTheValueSince", true, 900 * kChangedBy, Noted::kAnotherLast, true},
        VerdictCase{"RootWhenRootTookTheUnitSince", true, 900 * kChangedBy, Noted::kAnotherSemop, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Where the wall-clock second of a change lies in the boot clock, as root
// places it when it first sees it: the latest moment of that second, never
// after now nor before the boot.
struct ChangedByCase {
    const char *name;
    time_t changed;
    long long by;
};

void PrintTo(const ChangedByCase &c, std::ostream *os) { *os << c.name; }

class BootSemChangedBy : public ::testing::TestWithParam<ChangedByCase> {};

TEST_P(BootSemChangedBy, TheEndOfTheChangesSecondNeverAfterNow)
{
    // The wall clock 10000.25 s when the boot clock is 100.5 s.
    const timespec real{10000, 250000000}, boot{100, 500000000};
    EXPECT_EQ(zarn::boot::ChangedBy(GetParam().changed, real, boot), GetParam().by);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootSemChangedBy,
                         ::testing::Values(ChangedByCase{"SecondsBefore", 9990, 91250000000},
                                           ChangedByCase{"TheSecondBefore", 9999, 100250000000},
                                           ChangedByCase{"ThisSecond", 10000, 100500000000},
                                           ChangedByCase{"InTheFuture", 10100, 100500000000},
                                           ChangedByCase{"BeforeTheBoot", 9000, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs fn as the first process of a PID namespace of its own (with its own
// /proc, besides the IPC namespace and /run of InIpcNamespace), so that a
// pid can be given again on purpose; its exit status is the result.
int InPidNamespace(const std::function<int()> &fn)
{
    return InIpcNamespace([&fn] {
        if (unshare(CLONE_NEWPID) != 0) return 110;
        const pid_t init = fork();
        if (init == 0) {
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(111);
            _exit(fn());
        }
        int st = 0;
        if (init < 0 || waitpid(init, &st, 0) != init) return 112;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 113;
    });
}

// The set as earlier libraries made it: open to every user, free.
int OpenSet()
{
    const int id = semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? id : -1;
}

// A root process that takes the unit at once after its start, as a take of
// the library does, and holds it; its pid, or -1.
pid_t HolderTakesAtOnce(int id)
{
    int taken[2];
    if (pipe2(taken, O_CLOEXEC) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        if (zarn::boot::SemOp(id, -1) != 0 || write(taken[1], "t", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(taken[1]);
    char t = 0;
    const bool held = holder > 0 && read(taken[0], &t, 1) == 1;
    close(taken[0]);
    return held ? holder : -1;
}

// Narrows the set to root as an earlier run of the library did, its note
// telling the set's times in the wall clock alone.
bool NarrowAsAnEarlierRun(int id)
{
    semid_ds ds{};
    if (semctl(id, 0, IPC_STAT, &ds) != 0 || !zarn::boot::RunDirTake()) return false;
    const std::string note = std::to_string(id) + " " + std::to_string(semctl(id, 0, GETPID)) + " " +
                             std::to_string(static_cast<long long>(ds.sem_otime)) + " " +
                             std::to_string(static_cast<long long>(ds.sem_ctime)) + "\n";
    if (zarn::StatusFileReplace(ZARN_BOOT_RUN_DIR "/" ZARN_BOOT_SEM_NOTE, note, 0600) != 0) return false;
    ds.sem_perm.mode = 0600;
    return semctl(id, 0, IPC_SET, &ds) == 0;
}

// A user's process sets the value to 0 and ends; once the clock is two
// seconds past that change (a later second, whatever its fraction), a root
// process is started at the user's pid, as pids come round again. Its pid,
// or -1.
pid_t RootAtAUsersOldPid(int id)
{
    const pid_t user = fork();
    if (user == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        _exit(semctl(id, 0, SETVAL, 0) == 0 ? 0 : 2);
    }
    int st = 0;
    if (user <= 0 || waitpid(user, &st, 0) != user || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    semid_ds ds{};
    if (semctl(id, 0, IPC_STAT, &ds) != 0) return -1;
    const time_t last = ds.sem_otime > ds.sem_ctime ? ds.sem_otime : ds.sem_ctime;
    if (!zarn::test::WaitUntil([last] { return std::time(nullptr) >= last + 2; }, std::chrono::seconds(5)))
        return -1;
    zarn::UniqueFd next(open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
    const std::string before = std::to_string(user - 1);
    if (!next || write(next.get(), before.data(), before.size()) != static_cast<ssize_t>(before.size())) return -1;
    const pid_t root = fork();
    if (root == 0) {
        pause();
        _exit(0);
    }
    return root == user ? root : -1;
}

// The wall clock as a step (NTP at boot, an RTC far off, an administrator)
// left it, from the moment the test sets it on.
constinit std::atomic<int> g_step{0};
int SteppedClock(timespec *now)
{
    const int got = clock_gettime(CLOCK_REALTIME, now);
    now->tv_sec += g_step.load();
    return got;
}

// What a take that finds the unit taken is shown, and the verdict the
// set's state asks for. The set is first seen by root (got, and narrowed
// when open) before the wall clock steps; only then is it judged.
enum class Scene {
    kRootsSetHolder,          // a holder took the unit of root's set at once after its start
    kOpenSetHolder,           // the same on the set open to all, narrowed by this library since
    kOpenSetHolderOldNote,    // the same, narrowed by an earlier run, whose note has no boot clock
    kRootAtAUsersOldPid,      // a user set the open set to 0 and ended; root's process has its pid
};

struct StepScene {
    const char *name;
    Scene scene;
    bool set_free; // else left for its holder
};

void PrintTo(const StepScene &c, std::ostream *os) { *os << c.name; }

// Exit statuses of the scene's child: the verdict, or where it failed.
constexpr int kLeft = 10, kSetFree = 11;

int StepAndJudge(Scene scene, int step)
{
    int id = -1;
    if (scene == Scene::kRootsSetHolder) {
        if (ZARNBootSemGet(&id) != 1 || HolderTakesAtOnce(id) < 0) return 1;
    } else {
        id = OpenSet();
        if (id < 0) return 2;
        if (scene == Scene::kRootAtAUsersOldPid ? RootAtAUsersOldPid(id) < 0 : HolderTakesAtOnce(id) < 0) return 3;
        if (scene == Scene::kOpenSetHolderOldNote && !NarrowAsAnEarlierRun(id)) return 4;
        int got = -1;
        if (ZARNBootSemGet(&got) != 1 || got != id) return 5;
    }
    g_step.store(step);
    zarn::hw::WallClockSet(SteppedClock);
    const int verdict = zarn::boot::LeftUnitFree(id);
    zarn::hw::WallClockSet(nullptr);
    const int value = semctl(id, 0, GETVAL);
    if (verdict == 0 && value == 0) return kLeft;
    if (verdict == 1 && value == 1) return kSetFree;
    return 6;
}

class BootSemStep : public ::testing::TestWithParam<std::tuple<StepScene, int>> {};

TEST_P(BootSemStep, NoWallClockStepChangesTheVerdict)
{
    const auto &[c, step] = GetParam();
    EXPECT_EQ(InPidNamespace([&] { return StepAndJudge(c.scene, step); }), c.set_free ? kSetFree : kLeft)
        << (c.set_free ? "the unit is not set free" : "a live holder's unit is set free");
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, BootSemStep,
    ::testing::Combine(::testing::Values(StepScene{"HolderOfRootsSet", Scene::kRootsSetHolder, false},
                                         StepScene{"HolderOfTheOpenSet", Scene::kOpenSetHolder, false},
                                         StepScene{"HolderOfTheOpenSetAnEarlierRunNarrowed",
                                                   Scene::kOpenSetHolderOldNote, false},
                                         StepScene{"RootProcessAtAUsersOldPid", Scene::kRootAtAUsersOldPid, true}),
                       ::testing::Values(0, 1, 60, -5)),
    [](const auto &info) {
        const int step = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (step == 0 ? "_NoStep" : step > 0 ? "_Plus" + std::to_string(step) + "s"
                                                 : "_Minus" + std::to_string(-step) + "s");
    });

TEST(BootSemSignal, GivesOneUnitBack)
{
    EXPECT_EQ(0, InIpcNamespace([] {
        int id = -1;
        if (ZARNBootSemGet(&id) != 1) return 1;
        if (BootSemSignal() != 1) return 2;
        return semctl(id, 0, GETVAL) == 2 ? 0 : 3;
    }));
}

TEST(MTDGetDeviceInfo, ShortBufferIsRefusedUntouched)
{
    unsigned char buf[31];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(-1, ZARNMTDGetDeviceInfo("/dev/null", buf, sizeof buf));
    for (unsigned char c : buf) EXPECT_EQ(0xAA, c);
    EXPECT_EQ(-1, ZARNMTDGetDeviceInfo(nullptr, buf, 32));
    EXPECT_EQ(-1, ZARNMTDGetDeviceInfo("/dev/null", nullptr, 32));
}

TEST(MTDGetDeviceInfo, NonMtdDeviceFailsAfterZeroingTheRecord)
{
    unsigned char buf[40];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(-1, ZARNMTDGetDeviceInfo("/dev/null", buf, sizeof buf));
    for (unsigned char c : buf) EXPECT_EQ(0, c);
    EXPECT_EQ(-1, ZARNMTDGetDeviceInfo("/nonexistent/mtd0", buf, sizeof buf));
}

} // namespace
