// Starting a program without copying the caller: the child shares our memory
// (clone with CLONE_VM | CLONE_VFORK) and we sleep until it has exec'd or
// exited. Everything it needs is prepared here first; the child itself only
// makes system calls, touches nothing it shares with us but its own record,
// and takes no lock.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_internal.h"
#include "proc_internal.h"

extern char **environ;

namespace {

constexpr size_t kStackSize = 64 * 1024;

// What the child does, decided before the clone.
struct Plan {
    const char *path;
    char *const *argv;
    char *const *envp;
    int options;
    unsigned nullAfter; // standard streams on /dev/null after the options
    int inFd, outFd;    // standard input and output from these when >= 0
    int execFailed;     // the exit status when the exec fails
    pid_t pgid;         // the process group to join, or 0
    int joinErrno;      // set by the child when it could not join pgid
    const struct sigaction *chld; // SIGCHLD as the caller had it, or null
    sigset_t mask;                // the caller's signal mask
    int lockFds[ZARN_LOCK_ROWS];
    int lockCount;
    pid_t parent;  // the process the child ends with, or 0
    int forkErrno; // set by the child when the second fork failed
};

[[gnu::no_sanitize_address]] void NullStreamsRaw(unsigned mask = 7)
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i < 3; ++i)
        if (mask & (1u << i) && fd != i) dup2(fd, i);
    if (fd > 2) close(fd);
}

// fd becomes standard descriptor to, open across the exec.
[[gnu::no_sanitize_address]] bool StreamFrom(int fd, int to)
{
    if (fd == to) return fcntl(to, F_SETFD, 0) == 0;
    return dup2(fd, to) == to;
}

[[gnu::no_sanitize_address]] void CloseFrom3Raw()
{
    if (close_range(3, ~0u, 0) == 0) return;
    // Kernels without close_range: up to the open-file limit.
    struct rlimit rl{};
    long max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur)
                                                                                   : 1024;
    for (long fd = 3; fd < max; ++fd) close(static_cast<int>(fd));
}

} // namespace

namespace zarn::proc {

// One read instead of a question per signal, which costs as much as the
// rest of the start.
[[gnu::no_sanitize_address]] bool CaughtSignals(unsigned long long &mask)
{
    char buf[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t len = 0;
    for (;;) {
        ssize_t n = read(fd, buf + len, sizeof buf - 1 - len);
        if (n <= 0) break;
        len += static_cast<size_t>(n);
        if (len == sizeof buf - 1) break;
    }
    close(fd);
    buf[len] = '\0';
    static const char key[] = "\nSigCgt:";
    const char *p = nullptr;
    for (const char *q = buf; *q && !p; ++q) {
        size_t i = 0;
        while (key[i] && q[i] == key[i]) ++i;
        if (!key[i]) p = q + i;
    }
    if (!p) return false;
    while (*p == ' ' || *p == '\t') ++p;
    mask = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        unsigned v;
        if (*p >= '0' && *p <= '9') v = static_cast<unsigned>(*p - '0');
        else if (*p >= 'a' && *p <= 'f') v = static_cast<unsigned>(*p - 'a' + 10);
        else break;
        mask = mask << 4 | v;
    }
    return digits == 16 && *p == '\n';
}

} // namespace zarn::proc

namespace {

// The options in the order of ZARNLIBCProcForkEx, then the exec.
[[gnu::no_sanitize_address]] int ChildMain(void *arg)
{
    Plan *p = static_cast<Plan *>(arg);
    zarn::proc::EndWithParent(p->parent);
    // Our handlers would run on the caller's memory: the program gets the
    // default for each (exec would reset them anyway), then the caller's mask.
    unsigned long long caught = ~0ull;
    const bool known = zarn::proc::CaughtSignals(caught);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (known && sig <= 64 && !(caught & (1ull << (sig - 1)))) continue;
        struct sigaction sa{};
        if (sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags &= ~SA_SIGINFO;
        sigaction(sig, &sa, nullptr);
    }
    if (p->chld) {
        struct sigaction sa = *p->chld;
        if (sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags &= ~SA_SIGINFO;
        }
        sigaction(SIGCHLD, &sa, nullptr);
    }
    sigprocmask(SIG_SETMASK, &p->mask, nullptr);

    const int o = p->options;
    if (o & ZARN_FORK_NICE0) setpriority(PRIO_PROCESS, 0, 0);
    // ZARN_FORK_PATH_ONLY is in envp already.
    // A forked child never keeps the lock files; the options only insist.
    for (int i = 0; i < p->lockCount; ++i) close(p->lockFds[i]);
    if (o & ZARN_FORK_DEVNULL) NullStreamsRaw();
    if (o & ZARN_FORK_CLOSE_ALL) CloseFrom3Raw();
    if (o & ZARN_FORK_DETACH) {
        // A plain fork, without the library's fork handlers: they would run
        // on the caller's memory.
        long grandchild = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (grandchild < 0) {
            p->forkErrno = errno;
            _exit(255);
        }
        if (grandchild > 0) _exit(0);
        // From here on the memory is our own copy.
        struct timespec us{0, 1000};
        nanosleep(&us, nullptr);
    }
    if (p->pgid > 0) {
        // Run in the caller's group instead, the program would escape
        // whoever ends the group.
        if (setpgid(0, p->pgid) != 0) {
            p->joinErrno = errno;
            _exit(p->execFailed);
        }
        // Not the terminal's foreground group: with both ignored a read from
        // the terminal fails (EIO) and a write goes through, where the
        // default stops the program for good.
        struct sigaction ign{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGTTIN, &ign, nullptr);
        sigaction(SIGTTOU, &ign, nullptr);
    } else if (o & ZARN_FORK_SETSID) {
        setsid();
    }
    if (o & ZARN_FORK_CHDIR_ROOT) {
        [[maybe_unused]] int rc = chdir("/");
    }
    unsigned nulls = p->nullAfter;
    if (p->inFd >= 0) nulls &= ~1u;
    if (p->outFd >= 0) nulls &= ~2u;
    if (nulls) NullStreamsRaw(nulls);
    if (p->inFd >= 0 && !StreamFrom(p->inFd, STDIN_FILENO)) _exit(p->execFailed);
    if (p->outFd >= 0 && !StreamFrom(p->outFd, STDOUT_FILENO)) _exit(p->execFailed);
    execve(p->path, p->argv, p->envp);
    _exit(p->execFailed);
}

} // namespace

namespace zarn::proc {

pid_t Spawn(const char *path, char *const argv[], const SpawnOptions &so, const ChildWaitScope &scope)
{
    const int options = so.fork;
    std::fflush(nullptr); // what we wrote comes before what the program writes

    Plan plan{};
    plan.path = path;
    plan.argv = argv;
    plan.options = options;
    plan.nullAfter = so.null_streams;
    plan.inFd = so.in_fd;
    plan.outFd = so.out_fd;
    plan.execFailed = so.exec_failed;
    plan.pgid = so.pgid;
    plan.chld = scope.Saved();
    // A detached program is meant to outlive us.
    plan.parent = options & ZARN_FORK_DETACH ? 0 : EndsWith();

    std::string pathVar;
    char *onlyPath[2] = {nullptr, nullptr};
    plan.envp = environ;
    if (options & ZARN_FORK_PATH_ONLY) {
        try {
            if (const char *p = getenv("PATH")) {
                pathVar = std::string("PATH=") + p;
                onlyPath[0] = pathVar.data();
            }
        } catch (const std::bad_alloc &) {
            ZARN_ERR(ZARN_E_FORK);
            return -1;
        }
        plan.envp = onlyPath;
    }
    for (FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e)
        if (e->fp && plan.lockCount < ZARN_LOCK_ROWS) plan.lockFds[plan.lockCount++] = fileno(e->fp);

    void *stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        ZARN_ERR(ZARN_E_FORK);
        return -1;
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &plan.mask);
    const int savedErrno = errno;
    pid_t pid = clone(ChildMain, static_cast<char *>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int cloneErrno = errno;
    pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    munmap(stack, kStackSize);
    // The child's calls set our errno: it shares our memory.
    errno = pid < 0 ? cloneErrno : savedErrno;
    if (pid < 0) {
        ZARN_ERR(ZARN_E_FORK);
        return -1;
    }
    if (plan.joinErrno) {
        // The child never got to its program: no start.
        int status = 0;
        WaitChild(pid, &status);
        ZARN_ERR(ZARN_E_FORK);
        errno = plan.joinErrno;
        return -1;
    }
    if (!(options & ZARN_FORK_DETACH)) return pid;

    int status = 0;
    if (WaitChild(pid, &status) < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    if (plan.forkErrno) {
        errno = plan.forkErrno;
        ZARN_LOG("Failed to fork(). errno=[%d/%m]", plan.forkErrno);
        errno = savedErrno;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

} // namespace zarn::proc
