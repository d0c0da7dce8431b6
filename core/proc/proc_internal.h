// Shared pieces of the process functions.
#ifndef ZARN_PROC_INTERNAL_H
#define ZARN_PROC_INTERNAL_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <new>
#include <vector>

#include "zarn/child.h"
#include "zarn/proc.h"

namespace zarn::proc {

// One read or write, retried up to three times while interrupted; errno is
// left as the caller had it.
template <typename Io> ssize_t Retried(Io io)
{
    const int saved = errno;
    ssize_t r = -1;
    for (int i = 0; i < 3; ++i) {
        r = io();
        if (r >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return r;
}

// path followed by the null-terminated arguments of ap, and the final null.
inline void ArgvFromVa(const char *path, va_list ap, std::vector<char *> &argv)
{
    argv.push_back(const_cast<char *>(path));
    while (char *arg = va_arg(ap, char *)) argv.push_back(arg);
    argv.push_back(nullptr);
}

// Runs path with argv in a child that shares our memory until its exec, the
// fork options applied in their order (not ZARN_EXEC_AS_OWNER), then the
// streams of the options. The result is that of ZARNLIBCProcForkEx in the
// caller: the pid, 1 or -1 with ZARN_FORK_DETACH, -1 (0x9700) when no child
// was made or it could not join options.pgid (errno from the join, the
// child reaped). A program that cannot be started exits with
// options.exec_failed.
// Unless detached, the child ends with us (EndWithParent).
pid_t Spawn(const char *path, char *const argv[], const SpawnOptions &options, const ChildWaitScope &scope);

// The signals 1 to 64 that have a handler (bit sig - 1), from the SigCgt
// line of /proc/self/status; false when it cannot be read. Safe in a child
// that shares our memory.
bool CaughtSignals(unsigned long long &mask);

// A child made for a caller that waits for it (the owner's, the exec
// functions', popen's) ends with the process that made it: the kernel kills
// it (SIGKILL) when that process ends, however it ends. Only the child
// itself is tied so: what it starts in turn lives on unless the caller keeps
// it in a group that it ends (the updater's run group does). A
// double-forked child is left to live on.
//
// The process a child made now is to end with: ours, or 0 (none) when this
// is not the main thread. The kernel sends the signal when the thread that
// made the child ends, and only the main thread ends with the process.
inline pid_t EndsWith() noexcept { return gettid() == getpid() ? getpid() : 0; }

// In the child, before its exec and after any switch of its ids (which
// clears the setting): it ends with parent (from EndsWith before the fork),
// at once when parent already ended since the fork; nothing for 0. Only
// system calls: safe in a child that shares our memory.
[[gnu::no_sanitize_address]] inline void EndWithParent(pid_t parent) noexcept
{
    if (parent <= 0) return;
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) kill(getpid(), SIGKILL);
}

// waitpid, retried on EINTR.
pid_t WaitChild(pid_t pid, int *status);

// Puts /dev/null on the given standard streams (bit i for descriptor i).
void NullStreams(unsigned mask);

// Head of the list of open popen streams (guarded by the popen spin lock).
extern PopenEntry *g_popen_list;
// The popen spin lock word: 0 free, 1 held.
extern int g_popen_lock;

} // namespace zarn::proc

#endif
