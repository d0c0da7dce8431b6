// The boot-device semaphore, in a private IPC namespace of a child process so
// that the host's own set (if any) is never touched.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include "support/wait.h"
#include "zarn/hardware.h"

namespace {

// Runs fn in a child with its own IPC namespace; its exit status is the result.
int InIpcNamespace(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWIPC) != 0) _exit(100);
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
