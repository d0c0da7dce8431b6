/*
 * Runs programs for the updater, either as a shell command line or as an argument vector in a
 * forked child, and reduces wait statuses to exit codes. The vector path holds SIGCHLD in a
 * waitable state from before the fork until the child is reaped. Helpers render a vector as log
 * text and create work files.
 */
#include "updater_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_base.h"
#include "zarn/core.h"
#include "zarn/hardware.h"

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
    // An ignored signal stays ignored across exec, so without this the program would inherit the
    // temporary setting instead of the caller's.
    void RestoreInChild() const
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }

private:
    struct sigaction saved_{};
    bool changed_ = false;
};

} // namespace

int UPDTExecute(const char *command)
{
    if (!command) return -1;
    int raw = std::system(command);
    int status = raw == -1 ? -1 : UPDTExitStatus(raw);
    if (status != 0) {
        ZARN_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command, status);
        return -1;
    }
    return 0;
}

int UPDTExecv(const char *const argv[], int out_fd)
{
    if (!argv || !argv[0] || argv[0][0] != '/') return -1;
    ChildWaitable waitable;
    pid_t pid = ZARNLIBCProcForkEx(0);
    if (pid < 0) return -1;
    if (pid == 0) {
        waitable.RestoreInChild();
        int null_fd = ::open("/dev/null", O_RDONLY);
        // With standard input closed, open itself may return 0; closing that would undo the
        // redirection.
        if (null_fd >= 0 && null_fd != STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);
            ::close(null_fd);
        }
        // dup2 clears close-on-exec on the copy; when both numbers are equal it changes nothing,
        // so the flag is cleared by hand.
        if (out_fd >= 0 && out_fd != STDOUT_FILENO) {
            if (::dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
        } else if (out_fd == STDOUT_FILENO) {
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        }
        ::execv(argv[0], const_cast<char *const *>(argv));
        // _exit skips the parent's exit handlers and buffered output, which the fork duplicated.
        _exit(127);
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

int UPDTExitStatus(int raw)
{
    // Raw 256 gives 1 and 32512 gives 127; a program killed by signal 9 gives -1.
    if (raw < 0 || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

const char *UPDTArgvText(const char *const argv[], char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; argv && argv[i]; ++i) {
        int n = std::snprintf(buf + used, size - used, "%s%s", i ? " " : "", argv[i]);
        // snprintf returns the untruncated length, so a full buffer ends the loop with cut but
        // terminated text.
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return buf;
}

int UPDTWorkFileCreate(const char *path)
{
    if (!path) return -1;
    if (::unlink(path) != 0 && errno != ENOENT) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
