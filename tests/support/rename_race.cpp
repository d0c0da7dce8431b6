/*
 * Forks a child that asks to be traced and stops itself, then steps it from one system call stop
 * to the next. At the entry of a rename the child is held while plant runs, so the kernel carries
 * out the rename on the changed names. The loop ends when the child exits or is killed, and its
 * wait status goes into the result.
 */
#include "support/rename_race.h"

#if defined(__x86_64__)
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h> // RENAME_EXCHANGE
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::test {

namespace {

bool IsRename(const user_regs_struct &regs)
{
    return regs.orig_rax == SYS_rename || regs.orig_rax == SYS_renameat || regs.orig_rax == SYS_renameat2;
}

} // namespace

RenameRace RaceRenames(int wins, const std::function<int()> &take, const std::function<void(bool exchange)> &plant)
{
    RenameRace race;
    const pid_t taker = ::fork();
    if (taker < 0) {
        ADD_FAILURE() << "fork failed";
        return race;
    }
    if (taker == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(90);
        ::raise(SIGSTOP);
        ::_exit(take());
    }
    int st = 0;
    // The child ends with the tracer should a step fail below.
    if (::waitpid(taker, &st, 0) != taker || !WIFSTOPPED(st) ||
        ::ptrace(PTRACE_SETOPTIONS, taker, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ADD_FAILURE() << "could not trace the taking child";
        ::kill(taker, SIGKILL);
        ::waitpid(taker, &st, 0);
        return race;
    }
    // Zero drops the SIGSTOP the child raised to wait for its tracer; delivering it would stop the
    // child again.
    int signal = 0;
    bool entry = true;
    for (;;) {
        // With wins at 2, the second rename is the last one held: the next resume uses
        // PTRACE_CONT, which makes no more system call stops.
        if (::ptrace(race.wins < wins ? PTRACE_SYSCALL : PTRACE_CONT, taker, nullptr, signal) != 0 ||
            ::waitpid(taker, &st, 0) != taker) {
            ADD_FAILURE() << "the trace of the taking child failed";
            ::kill(taker, SIGKILL);
            ::waitpid(taker, &st, 0);
            break;
        }
        signal = 0;
        if (WIFEXITED(st) || WIFSIGNALED(st)) break;
        // PTRACE_O_TRACESYSGOOD sets bit 0x80 in system call stops, which tells them from a real
        // SIGTRAP. Other stops carry a signal, handed on at the next resume, and must not flip
        // entry.
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(st);
            continue;
        }
        // Each system call stops twice: at its entry, then at its exit.
        const bool at_entry = entry;
        entry = !entry;
        if (!at_entry) continue;
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, taker, nullptr, &regs) != 0) {
            ADD_FAILURE() << "could not read the taking child's registers";
            continue;
        }
        if (!IsRename(regs)) continue;
        ++race.wins;
        // The flags are the fifth argument of renameat2, held in r8; the other two calls take
        // none.
        plant(regs.orig_rax == SYS_renameat2 && (regs.r8 & RENAME_EXCHANGE));
    }
    race.status = st;
    return race;
}

} // namespace zarn::test
#endif
