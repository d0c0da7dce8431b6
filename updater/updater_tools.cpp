#include "updater_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "updater_base.h"
#include "updater_paths.h"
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

// An extended regular expression that matches a manifest line whose third
// field, the path, is exactly name, or with below a path under the directory
// name: fields are runs of anything but blanks and tabs, and a line may
// begin with blanks.
std::string PathFieldPattern(const char *name, bool below)
{
    std::string p = "^[[:blank:]]*[^[:blank:]]+[[:blank:]]+[^[:blank:]]+[[:blank:]]+";
    for (const char *c = name; *c; ++c) {
        if (std::strchr("\\^$.|?*+()[]{}", *c)) p += '\\';
        p += *c;
    }
    if (below) p += "(/[^[:blank:]]+)?";
    return p + "([[:blank:]]|$)";
}

int LinesSelect(const char *name, bool below, int out_fd, std::string *command)
{
    const std::string pattern = PathFieldPattern(name, below);
    const char *argv[] = {UPDT_TOOL_GREP, "-i", "-E", "--", pattern.c_str(), UPDT_MANIFEST, nullptr};
    if (command) {
        char text[1024];
        *command = UPDTArgvText(argv, text, sizeof text);
    }
    return UPDTExecv(argv, out_fd);
}

} // namespace

int UPDTShell(const char *command) { return std::system(command); }

int UPDTExecute(const char *command)
{
    if (!command) return -1;
    int raw = UPDTShell(command);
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
    return got == pid ? status : -1;
}

int UPDTExecv(std::initializer_list<const char *> args, int out_fd) { return UPDTExecv(Argv(args).data(), out_fd); }

int UPDTExecuteArgv(std::initializer_list<const char *> args)
{
    const std::vector<const char *> argv = Argv(args);
    const int status = UPDTExitStatus(UPDTExecv(argv.data()));
    if (status != 0) {
        char text[1024];
        ZARN_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__,
                 UPDTArgvText(argv.data(), text, sizeof text), status);
        return -1;
    }
    return 0;
}

int UPDTRun(UPDTFork fork, std::initializer_list<const char *> args)
{
    // The runner takes its arguments as a list ending in a null pointer:
    // what is missing is null, and it stops at the first.
    const char *a[8] = {};
    if (args.size() == 0 || args.size() > std::size(a)) return -1;
    size_t n = 0;
    for (const char *arg : args) a[n++] = arg;
    return ZARNLIBCExecl(a[0], fork, a[1], a[2], a[3], a[4], a[5], a[6], a[7], static_cast<char *>(nullptr));
}

int UPDTExitStatus(int raw)
{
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
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return buf;
}

const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size)
{
    return UPDTArgvText(Argv(args).data(), buf, size);
}

zarn::UniqueFd UPDTFreshFileCreate(const char *path, mode_t mode)
{
    if (!path) return zarn::UniqueFd();
    if (::unlink(path) != 0 && errno != ENOENT) return zarn::UniqueFd();
    return zarn::UniqueFd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

int UPDTFileInstall(const char *src, const std::string &dst, const std::string &tmp, UPDTCopy how)
{
    constexpr int kFailed = 1 << 8;
    ::unlink(tmp.c_str());
    int raw;
    if (how == UPDTCopy::kRunHere) {
        const int status = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_CP, "-af", src, tmp.c_str()});
        raw = status < 0 ? -1 : status << 8;
    } else {
        raw = UPDTExecv({UPDT_TOOL_CP, "-af", src, tmp.c_str()});
    }
    if (raw == 0) {
        zarn::UniqueFd fd(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0 || ::rename(tmp.c_str(), dst.c_str()) != 0) raw = kFailed;
    }
    if (raw != 0) {
        ::unlink(tmp.c_str());
        return raw;
    }
    const std::string dir = dst.substr(0, dst.rfind('/') + 1);
    zarn::UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd) ::fsync(dfd.get());
    return 0;
}

int UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command)
{
    return LinesSelect(name, false, out_fd, command);
}

int UPDTManifestTreeLinesSelect(const char *name, int out_fd)
{
    return LinesSelect(name, true, out_fd, nullptr);
}

int UPDTRunningBuildRead(char *buf, int size)
{
    return ZARNLIBCFileGetKeyValue(UPDT_SYS_VERSION, UPDT_SYS_BUILD_KEY, buf, size, 0);
}
