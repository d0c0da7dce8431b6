/*
 * Owns a child process from its start until it is reaped or released. Start forks and Spawn runs a
 * program; Wait and TryWait reap it, and a child still owned when its pid is reset is killed and
 * reaped. For a spawned child, scope_ keeps SIGCHLD in a state that lets waitpid see the status,
 * and Done puts it back.
 */
#include "zarn/child.h"

#include <sys/wait.h>

#include <cerrno>

#include "core_internal.h"
#include "proc_internal.h"

namespace zarn {

namespace {

// waitpid retried on EINTR; errno as the wait left it.
pid_t Reap(pid_t pid, int *status, int flags)
{
    pid_t r;
    do {
        r = ::waitpid(pid, status, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

WaitStatus detail::ChildPidTraits::Free(pid_t pid) noexcept
{
    // This can run during cleanup after another failure, whose errno the caller may still want to
    // read.
    const int saved = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    const pid_t r = Reap(pid, &status, 0);
    errno = saved;
    return r == pid ? WaitStatus(status) : WaitStatus();
}

Child &Child::operator=(Child &&o) noexcept
{
    if (this == &o) return *this;
    // Our own child first, while SIGCHLD still lets us reap it.
    pid_.reset();
    scope_ = std::move(o.scope_);
    pid_ = std::move(o.pid_);
    return *this;
}

Child::Started Child::Start(int options, bool ends_with_us)
{
    Started s;
    // A detached fork returns 1 instead of a pid, which must not be stored here as a process to
    // wait for or kill.
    if (options != kPlainFork && (options & ZARN_FORK_DETACH)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return s;
    }
    // Asked before the fork, so the child gets the value as the starting process saw it.
    const pid_t parent = ends_with_us ? proc::EndsWith() : 0;
    // SIGCHLD stays as the caller has it, as with the fork functions.
    const pid_t pid = options == kPlainFork ? ZARNLIBCProcFork() : ZARNLIBCProcForkEx(options);
    if (pid < 0) return s;
    if (pid == 0) {
        proc::EndWithParent(parent);
        s.in_child = true;
        return s;
    }
    s.child.pid_.reset(pid);
    return s;
}

Child Child::Spawn(const char *path, char *const argv[], const SpawnOptions &options)
{
    Child c;
    if (!path || !argv || options.fork & (ZARN_FORK_DETACH | ZARN_EXEC_AS_OWNER)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return c;
    }
    ChildWaitScope scope;
    const pid_t pid = proc::Spawn(path, argv, options, scope);
    if (pid < 0) return c;
    // The scope must outlive this call: if SIGCHLD were ignored again before the wait, the kernel
    // would discard the exit status.
    c.scope_ = std::move(scope);
    c.pid_.reset(pid);
    return c;
}

// Lets go of the pid without killing. Once reaped, its number may belong to another process, so it
// must not reach Free.
void Child::Done() noexcept
{
    (void)pid_.release();
    const int saved = errno;
    scope_ = ChildWaitScope(false);
    errno = saved;
}

WaitStatus Child::Wait() noexcept
{
    if (!pid_) return WaitStatus();
    int status = 0;
    const pid_t r = Reap(pid_.get(), &status, 0);
    // Compared before Done, which clears pid_.
    const bool got = r == pid_.get();
    Done();
    return got ? WaitStatus(status) : WaitStatus();
}

std::optional<WaitStatus> Child::TryWait() noexcept
{
    // An empty Child gives a status, not nullopt, so a loop that polls until there is one ends.
    if (!pid_) return WaitStatus();
    int status = 0;
    const pid_t r = Reap(pid_.get(), &status, WNOHANG);
    // Still running: the pid and the scope stay for the next try.
    if (r == 0) return std::nullopt;
    const bool got = r == pid_.get();
    Done();
    return got ? WaitStatus(status) : WaitStatus();
}

// The caller takes over reaping the process, with SIGCHLD already back as it was before the start.
pid_t Child::Release() && noexcept
{
    const pid_t pid = pid_.get();
    Done();
    return pid;
}

} // namespace zarn
