#include "system/appliance_enter.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/child.h"

namespace zarn::test::detail {

namespace {

zarn::UniqueFd OpenOrThrow(const std::string &path, int flags)
{
    zarn::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd) throw std::runtime_error("appliance: prepare run: " + path + ": " + std::strerror(errno));
    return fd;
}

void Join(const zarn::UniqueFd &ns, int kind)
{
    if (::setns(ns.get(), kind) != 0) ::_exit(126);
}

} // namespace

Entry OpenEntry(pid_t init)
{
    const std::string proc = "/proc/" + std::to_string(init);
    Entry e;
    e.ipc = OpenOrThrow(proc + "/ns/ipc", O_RDONLY);
    e.uts = OpenOrThrow(proc + "/ns/uts", O_RDONLY);
    e.pid = OpenOrThrow(proc + "/ns/pid", O_RDONLY);
    e.mnt = OpenOrThrow(proc + "/ns/mnt", O_RDONLY);
    e.root = OpenOrThrow(proc + "/root", O_RDONLY | O_DIRECTORY);
    return e;
}

void EnterAppliance(const Entry &entry, pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    Join(entry.ipc, CLONE_NEWIPC);
    Join(entry.uts, CLONE_NEWUTS);
    Join(entry.pid, CLONE_NEWPID);
    Join(entry.mnt, CLONE_NEWNS);
    if (::fchdir(entry.root.get()) != 0 || ::chroot(".") != 0) ::_exit(126);
    const pid_t g = ::fork();
    if (g < 0) ::_exit(126);
    if (g == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        // Signals back to their defaults for what runs inside.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        return;
    }
    int st = 0;
    while (::waitpid(g, &st, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WaitStatusToResult(st));
}

} // namespace zarn::test::detail
