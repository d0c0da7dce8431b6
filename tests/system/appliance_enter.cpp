/*
 * Gets a forked child into a running appliance through descriptors of its init's namespaces, and
 * collects that child's result. The descriptors are opened in the parent, where a failure can
 * still throw; from the fork on, a failure ends the process with status 126. EnterAppliance leaves
 * one process inside and one outside that relays its status, so WaitForChild deals with its direct
 * child only. Killing that child at the deadline takes the inner one along through the
 * parent-death signal.
 */
#include "system/appliance_enter.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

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
    // _exit and no exception: this is a forked copy, which must not unwind into the test's code or
    // run its exit handlers.
    if (::setns(ns.get(), kind) != 0) ::_exit(126);
}

// Reads what fd has now into sink; false at its end or when nothing is there.
bool ReadSome(int fd, std::string *sink)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            sink->append(buf, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

} // namespace

// A child killed by SIGKILL (9) gives 137, one that called exit(3) gives 3.
int WaitStatusToResult(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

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
    // The death signal covers only a parent that dies after the prctl; one that died before shows
    // as a changed parent PID.
    if (::getppid() != parent) ::_exit(126);
    Join(entry.ipc, CLONE_NEWIPC);
    Join(entry.uts, CLONE_NEWUTS);
    Join(entry.pid, CLONE_NEWPID);
    Join(entry.mnt, CLONE_NEWNS);
    // Joining the mount namespace leaves the process at that namespace's own root, not in the
    // directory init changed its root to, so init's root is entered through its descriptor.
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

Waited WaitForChild(pid_t child, std::chrono::seconds timeout, int fd, std::string *sink)
{
    Waited w;
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    zarn::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reading = fd >= 0 && sink;
    for (bool ended = !pidfd; !ended;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            w.timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        // poll skips an entry whose descriptor is -1. Without that, a pipe at its end would report
        // a hang-up on each pass and the loop would spin.
        pollfd p[2] = {{pidfd.get(), POLLIN, 0}, {reading ? fd : -1, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (p[1].revents) reading = ReadSome(fd, sink);
        ended = p[0].revents != 0;
    }
    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    w.status = w.timed_out ? -1 : WaitStatusToResult(st);
    // The child is gone, but another writer may keep the pipe open: without O_NONBLOCK the last
    // read could block for good.
    if (fd >= 0 && sink) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (ReadSome(fd, sink)) {
        }
    }
    return w;
}

} // namespace zarn::test::detail
