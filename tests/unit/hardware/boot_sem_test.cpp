// The boot-device semaphore, in a private IPC namespace of a child process so
// that the host's own set (if any) is never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>

// The lock's private header logs under its includer's tag.
#define ZARN_SRC "boot_sem_test"
#include "boot/boot_internal.h"
#include "support/wait.h"
#include "zarn/hardware.h"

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

// Who may hold the lock: a live process whose every uid is 0 and that
// started no later than the set's last change, in whole seconds as the set
// tells its times. A user's process that runs a set-uid program (su waiting
// for a password) keeps its real uid; one that has ended holds nothing,
// whatever its uids were; one that started after the change got the pid of
// the process that made it.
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

TEST_P(BootSemHolder, OnlyALiveProcessWhoseEveryUidIsRootStartedBeforeTheChange)
{
    const HolderUids &c = GetParam();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const time_t before = std::time(nullptr);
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
    const time_t after = std::time(nullptr);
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
    EXPECT_EQ(zarn::boot::LiveRootProcess(pid, changed), c.may_hold);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(zarn::boot::LiveRootProcess(pid, after + 1)) << "gone";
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
