#include "updater_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "updater_base.h"
#include "zarn/core.h"

namespace {

// A SIGCHLD that is ignored or carries SA_NOCLDWAIT lets the kernel reap the
// child and lose its status; make children waitable while one runs.
class ChildWaitable {
public:
    ChildWaitable()
    {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (saved_.sa_handler != SIG_IGN && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction act = saved_;
        if (act.sa_handler == SIG_IGN) act.sa_handler = SIG_DFL;
        act.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = ::sigaction(SIGCHLD, &act, nullptr) == 0;
    }
    ~ChildWaitable()
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildWaitable(const ChildWaitable &) = delete;
    ChildWaitable &operator=(const ChildWaitable &) = delete;
    void RestoreInChild() const
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }

private:
    struct sigaction saved_{};
    bool changed_ = false;
};

std::vector<const char *> Argv(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return argv;
}

// The core library's runner, which applies the fork options itself: the
// program's exit status, or -1.
UPDTWaitStatus CoreRun(const char *const argv[], int fork)
{
    // It takes its arguments as a list ending in a null pointer: what is
    // missing is null, and it stops at the first.
    const char *a[8] = {};
    size_t n = 0;
    while (argv[n] && n < std::size(a)) {
        a[n] = argv[n];
        ++n;
    }
    if (argv[n]) return UPDTWaitStatus();
    const int status =
        ZARNLIBCExecl(a[0], fork, a[1], a[2], a[3], a[4], a[5], a[6], a[7], static_cast<char *>(nullptr));
    return status < 0 ? UPDTWaitStatus() : UPDTWaitStatus::Exited(status);
}

} // namespace

bool UPDTWaitStatus::exited() const { return raw_ >= 0 && WIFEXITED(raw_); }

int UPDTWaitStatus::exit_status() const { return exited() ? WEXITSTATUS(raw_) : -1; }

bool UPDTWaitStatus::signalled() const { return raw_ >= 0 && WIFSIGNALED(raw_); }

int UPDTWaitStatus::signal() const { return signalled() ? WTERMSIG(raw_) : 0; }

UPDTWaitStatus UPDTRunArgv(const char *const argv[], const UPDTRunOptions &options)
{
    if (!argv || !argv[0]) return UPDTWaitStatus();
    const int in_fd = options.in_fd, out_fd = options.out_fd;
    if (options.fork != 0 && in_fd < 0 && out_fd < 0) return CoreRun(argv, options.fork);
    if (argv[0][0] != '/') return UPDTWaitStatus();
    ChildWaitable waitable;
    pid_t pid = ZARNLIBCProcForkEx(options.fork);
    if (pid < 0) return UPDTWaitStatus();
    if (pid == 0) {
        waitable.RestoreInChild();
        if (in_fd >= 0) {
            if (in_fd != STDIN_FILENO && ::dup2(in_fd, STDIN_FILENO) < 0) _exit(127);
            if (in_fd == STDIN_FILENO) ::fcntl(STDIN_FILENO, F_SETFD, 0);
        }
        int null_fd = in_fd >= 0 ? -1 : ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);
            ::close(null_fd);
        }
        if (out_fd >= 0 && out_fd != STDOUT_FILENO) {
            if (::dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
        } else if (out_fd == STDOUT_FILENO) {
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        }
        ::execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? UPDTWaitStatus(status) : UPDTWaitStatus();
}

UPDTWaitStatus UPDTRunArgv(std::initializer_list<const char *> args, const UPDTRunOptions &options)
{
    return UPDTRunArgv(Argv(args).data(), options);
}

UPDTWaitStatus UPDTRunShell(const char *command) { return UPDTWaitStatus(std::system(command)); }

int UPDTExecute(const char *command)
{
    if (!command) return -1;
    const int status = UPDTRunShell(command).exit_status();
    if (status != 0) {
        ZARN_LOG_IN("UPDTExecute", "failed to execute cmd=[%s], ret = %d", command, status);
        return -1;
    }
    return 0;
}

int UPDTExecute(std::initializer_list<const char *> args) { return UPDTExecute(Argv(args).data(), {}, nullptr); }

int UPDTExecute(const char *const argv[], const UPDTRunOptions &options, const char *shown)
{
    const int status = UPDTRunArgv(argv, options).exit_status();
    if (status != 0) {
        char text[1024];
        ZARN_LOG_IN("UPDTExecute", "failed to execute cmd=[%s], ret = %d",
                    shown ? shown : UPDTArgvText(argv, text, sizeof text), status);
        return -1;
    }
    return 0;
}

zarn::UniquePopen UPDTRunRead(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv = Argv(args);
    if (!argv[0]) return zarn::UniquePopen();
    return zarn::UniquePopen(ZARNLIBCPopenArgv(argv[0], "r", const_cast<char *const *>(argv.data())));
}

const char *UPDTArgvText(const char *const argv[], char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; argv && argv[i]; ++i) {
        int n = std::snprintf(buf + used, size - used, "%s%s", i ? " " : "", argv[i]);
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return buf;
}

const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size)
{
    return UPDTArgvText(Argv(args).data(), buf, size);
}
