/*
 * Forks with options applied in the child, and provides the helpers that the other process
 * functions use for waiting and for SIGCHLD. The parent gets the child's pid, or 1 for a detached
 * child, and the child gets 0. Detaching forks twice: the middle child exits at once and is reaped
 * here, so the process that goes on is not the caller's to wait for. ChildWaitScope keeps that
 * reaping possible while SIGCHLD is ignored.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core_internal.h"
#include "proc_internal.h"

namespace zarn {

ChildWaitScope::ChildWaitScope(bool active)
{
    if (!active || sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
    // sa_handler has a meaning only without SA_SIGINFO. When the signal is ignored or SA_NOCLDWAIT
    // is set, children leave no status and waitpid fails with ECHILD.
    bool ignored = !(saved_.sa_flags & SA_SIGINFO) && saved_.sa_handler == SIG_IGN;
    if (!ignored && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction act = saved_;
    act.sa_flags &= ~SA_NOCLDWAIT;
    // A real handler stays in place and loses only the flag.
    if (ignored) act.sa_handler = SIG_DFL;
    changed_ = sigaction(SIGCHLD, &act, nullptr) == 0;
}

ChildWaitScope::~ChildWaitScope()
{
    if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
}

ChildWaitScope &ChildWaitScope::operator=(ChildWaitScope &&o) noexcept
{
    if (this == &o) return *this;
    // Our own change is undone before the other's saved state overwrites it.
    if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
    saved_ = o.saved_;
    // The source gives up its duty to restore, so the old action is put back once, by the new
    // owner.
    changed_ = std::exchange(o.changed_, false);
    return *this;
}

// The child has its own copy of the signal actions, which the parent's destructor does not reach.
void ChildWaitScope::RestoreInChild() const
{
    if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
}

} // namespace zarn

namespace zarn::proc {

pid_t WaitChild(pid_t pid, int *status)
{
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

void NullStreams(unsigned mask)
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    // Bit i stands for descriptor i, so 7 covers all three. If one of them was closed, open may
    // have returned that very number; it is then already in place and must not be closed below.
    for (int i = 0; i < 3; ++i)
        if (mask & (1u << i) && fd != i) dup2(fd, i);
    if (fd > 2) close(fd);
}

} // namespace zarn::proc

namespace {

void KeepOnlyPath()
{
    const char *p = getenv("PATH");
    // Copied because getenv points into the environment that clearenv drops.
    std::string path = p ? p : "";
    bool had = p != nullptr;
    clearenv();
    // An unset PATH stays unset instead of becoming an empty one.
    if (had) setenv("PATH", path.c_str(), 1);
}

void CloseFrom3()
{
    if (close_range(3, ~0u, 0) == 0) return;
    // Kernels without close_range.
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < max; ++fd) close(static_cast<int>(fd));
}

} // namespace

extern "C" pid_t ZARNLIBCProcForkEx(int options)
{
    std::fflush(nullptr); // buffered output must not be written twice
    const bool detach = options & ZARN_FORK_DETACH;
    // The middle child's status must reach us even when SIGCHLD is ignored.
    zarn::ChildWaitScope scope(detach);
    pid_t pid = fork();
    if (pid < 0) {
        ZARN_ERR(ZARN_E_FORK);
        return -1;
    }
    if (pid > 0) {
        if (!detach) return pid;
        int status = 0;
        if (zarn::proc::WaitChild(pid, &status) < 0) {
            ZARN_ERR(ZARN_E_EXTERNAL);
            return -1;
        }
        // The middle child exits with 0 only if its own fork worked. The pid of the grandchild is
        // not known here, hence the 1.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    scope.RestoreInChild();
    if (options & ZARN_FORK_NICE0) setpriority(PRIO_PROCESS, 0, 0);
    if (options & ZARN_FORK_PATH_ONLY) KeepOnlyPath();
    // Done before CloseFrom3, while the streams in the lock table still own their descriptors.
    if (options & (ZARN_FORK_CLOSE_LOCKS | ZARN_FORK_CLOSE_ALL)) ZARNLIBCFileLockTableClose();
    if (options & ZARN_FORK_DEVNULL) zarn::proc::NullStreams(7);
    if (options & ZARN_FORK_CLOSE_ALL) CloseFrom3();
    if (detach) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            ZARN_LOG("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        if (grandchild > 0) _exit(0);
        usleep(1);
    }
    // After the second fork, so that the process that goes on leads the session, not the middle
    // child.
    if (options & ZARN_FORK_SETSID) setsid();
    if (options & ZARN_FORK_CHDIR_ROOT) {
        [[maybe_unused]] int rc = chdir("/");
    }
    return 0;
}
