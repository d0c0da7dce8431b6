// The host semaphores: one System V set per host in the appliance's IPC
// namespace, shared by every process that drives the host's chip, and given
// back by the kernel when a holder ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/wait.h"
#include "system/ebox_units.h"

namespace {

using zarn::test::EboxUnits;
using zarn::test::InAppliance;

int Value(int id) { return semctl(id, 0, GETVAL); }

// Waits until n processes are blocked on the set; the checks after it tell
// when they never are.
void AwaitWaiters(int id, int n)
{
    zarn::test::WaitUntil([&] { return semctl(id, 0, GETNCNT) >= n; }, std::chrono::seconds(60));
}

int ExitStatus(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST_F(EboxUnits, EachHostHasOneSemaphoreByItsKey)
{
    AddHost(0, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    AddHost(5, Chip("0x3726", "DX400", "0", "/dev/sdc"));
    InAppliance(box, [&] {
        EboxHandle h0 = zarn::test::ChipHandle(0);
        EboxHandle h5 = zarn::test::ChipHandle(5);
        EXPECT_EQ(semget(0x10953726, 1, 0), h0.Semid);
        EXPECT_EQ(semget(0x10953726 + 5, 1, 0), h5.Semid);
        EXPECT_NE(h0.Semid, h5.Semid);
        EXPECT_EQ(Value(h0.Semid), 1);
        semid_ds ds{};
        ASSERT_EQ(semctl(h0.Semid, 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
        // A second handle (as another process would build) opens the same set
        // and leaves its value alone.
        ASSERT_EQ(h0.Wait(&h0), 1);
        EboxHandle again = zarn::test::ChipHandle(0);
        EXPECT_EQ(again.Semid, h0.Semid);
        EXPECT_EQ(Value(h0.Semid), 0);
        ASSERT_EQ(h0.Signal(&h0), 1);
        EXPECT_EQ(ZARNEBox3xxxSemGet(nullptr, &again.Semid), 0);
        EXPECT_EQ(ZARNEBox3xxxSemGet(&again, nullptr), 0);
        EXPECT_EQ(h0.Wait(nullptr), 0);
        // A handle without its id gets it on its first Wait, creating the set
        // when it is gone.
        ASSERT_EQ(semctl(h5.Semid, 0, IPC_RMID), 0);
        EboxHandle fresh = h5;
        fresh.Semid = -1;
        ASSERT_EQ(fresh.Wait(&fresh), 1);
        EXPECT_EQ(semget(0x10953726 + 5, 1, 0), fresh.Semid);
        EXPECT_EQ(Value(fresh.Semid), 0);
        EXPECT_EQ(fresh.Signal(&fresh), 1);
        EXPECT_EQ(Value(fresh.Semid), 1);
    });
}

TEST_F(EboxUnits, SemaphoreKeepsProcessesApartAndIsUndoneWhenAHolderEnds)
{
    AddHost(3, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        EboxHandle h = zarn::test::ChipHandle(3);
        // A holder that ends without Signal: the kernel gives the unit back.
        pid_t holder = fork();
        if (holder == 0) {
            EboxHandle mine = zarn::test::ChipHandle(3);
            _exit(mine.Wait(&mine) == 1 && Value(mine.Semid) == 0 ? 0 : 1);
        }
        ASSERT_EQ(ExitStatus(holder), 0);
        EXPECT_EQ(Value(h.Semid), 1);

        // While this process holds it, another one waits for it.
        ASSERT_EQ(h.Wait(&h), 1);
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        pid_t waiter = fork();
        if (waiter == 0) {
            close(done[0]);
            EboxHandle mine = zarn::test::ChipHandle(3);
            const char got = mine.Wait(&mine) == 1 ? 'y' : 'n';
            (void)!write(done[1], &got, 1);
            mine.Signal(&mine);
            _exit(0);
        }
        close(done[1]);
        AwaitWaiters(h.Semid, 1);
        pollfd p{done[0], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0); // still blocked
        ASSERT_EQ(h.Signal(&h), 1);
        char got = 0;
        ASSERT_EQ(read(done[0], &got, 1), 1);
        EXPECT_EQ(got, 'y');
        close(done[0]);
        EXPECT_EQ(ExitStatus(waiter), 0);
        EXPECT_EQ(Value(h.Semid), 1);

        // Only root drives the chips: another user finds the set but cannot take it.
        pid_t other = fork();
        if (other == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            EboxHandle mine = h;
            mine.Semid = -1;
            _exit(mine.Wait(&mine) == 0 && mine.Semid == h.Semid ? 0 : 1);
        }
        EXPECT_EQ(ExitStatus(other), 0);
        EXPECT_EQ(Value(h.Semid), 1);
    });
    EXPECT_TRUE(box.SyslogHas("semop fail semid"));
}

} // namespace
