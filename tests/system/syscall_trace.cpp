/*
 * Runs a program under ptrace and lets a callback decide at each system-call stop whether it goes
 * on, is killed or is let go. RunTraced forks a child that stops itself before its exec, then
 * loops: resume one process, wait for the next stop, sort it and perhaps call back. The map of
 * traced processes decides when the loop may finish. Text and Rename serve the callback, reading
 * the arguments from the memory of the process while it is held.
 */
#include "system/syscall_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

extern char **environ;

namespace zarn::test {

std::string SyscallStop::Text(int arg) const
{
    std::string s;
    unsigned long long at = args[static_cast<size_t>(arg)];
    // A piece at a time: the string may end just before an unmapped page.
    char piece[64];
    // Each turn tries 64 bytes first and falls back to one. Ten bytes before an unmapped page are
    // thus read singly. The limit of 4096 keeps an unterminated string from running on.
    while (s.size() < 4096) {
        struct iovec local{piece, sizeof piece};
        struct iovec remote{reinterpret_cast<void *>(at), sizeof piece};
        ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) {
            // The last bytes of a page: one at a time.
            remote.iov_len = local.iov_len = 1;
            n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
            if (n <= 0) return s;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[i] == '\0') return s;
            s += piece[i];
        }
        at += static_cast<unsigned long long>(n);
    }
    return s;
}

bool SyscallStop::Rename(std::string *from, std::string *to, unsigned *flags) const
{
    // RunTraced fills in the number and arguments only at the entry.
    if (!entry) return false;
    int old_arg, new_arg;
    unsigned f = 0;
    // The paths are given as the program passed them: a relative one is not resolved against its
    // directory descriptor.
    if (nr == SYS_renameat2) {
        old_arg = 1;
        new_arg = 3;
        f = static_cast<unsigned>(args[4]);
    } else if (nr == SYS_renameat) {
        old_arg = 1;
        new_arg = 3;
#ifdef SYS_rename
    } else if (nr == SYS_rename) {
        // Guarded because some architectures, such as arm64, have no plain rename call.
        old_arg = 0;
        new_arg = 1;
#endif
    } else {
        return false;
    }
    if (from) *from = Text(old_arg);
    if (to) *to = Text(new_arg);
    if (flags) *flags = f;
    return true;
}

int RunTraced(const std::vector<std::string> &argv, const std::vector<std::string> &extra, const std::string &out,
              const std::function<TraceNext(const SyscallStop &)> &on_stop, TraceWhom whom)
{
    // An extra NAME=value takes the place of ours: the program reads the
    // first of a name.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view have(*e);
        // The comparison includes the '=': "TZ=UTC" replaces "TZ=..." but leaves "TZDIR=..."
        // alone.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string &x) {
            const size_t eq = x.find('=');
            return eq != std::string::npos && have.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1);
        });
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    // These pointers lead into argv and env, so neither may change before the exec.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || to < 0 || ::dup2(in, 0) < 0 || ::dup2(to, 1) < 0 || ::dup2(to, 2) < 0) ::_exit(126);
        // A failure up to here ends the child before its SIGSTOP, and RunTraced returns -1. A
        // failed exec comes after it, so its 127 arrives as an ordinary wait status.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    const bool children = whom == TraceWhom::kProgramAndChildren;
    // TRACESYSGOOD marks system-call stops with 0x80, which tells them from a real SIGTRAP.
    // EXITKILL kills the traced processes if the tracer dies.
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC;
    if (children) options |= PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // Each process traced, and whether the stop a traced child starts with
    // (a SIGSTOP) is still to come.
    std::map<pid_t, bool> traced{{pid, false}};
    bool ended = false, let_go = false;
    int program_status = -1;
    pid_t next = pid; // the process to go on, with signal
    int signal = 0;
    for (;;) {
        // Detaching needs a stopped process, so after a let-go the others are released one by one,
        // each at its next stop.
        if (next > 0 && (ended || let_go)) {
            (void)::ptrace(PTRACE_DETACH, next, nullptr, signal);
            traced.erase(next);
        } else if (next > 0 && ::ptrace(PTRACE_SYSCALL, next, nullptr, signal) != 0 && errno != ESRCH) {
            // ESRCH does not end the loop: the process was killed while stopped, and the next
            // waitpid reports its end.
            break;
        }
        next = 0;
        signal = 0;
        if (traced.empty()) {
            if (ended) return program_status;
            // Let go: it is still ours to wait for.
            return ::waitpid(pid, &status, 0) == pid ? status : -1;
        }
        // With children this waits for any child of the caller, including ones it started itself.
        // __WALL also covers clone children that do not signal with SIGCHLD.
        const pid_t got = ::waitpid(children ? -1 : pid, &status, __WALL);
        if (got < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            traced.erase(got);
            if (got == pid) {
                // The program's status is kept while children remain, as later waits overwrite
                // `status`.
                ended = true;
                program_status = status;
                if (traced.empty()) return status;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        next = got;
        const int sig = WSTOPSIG(status);
        const auto it = traced.find(got);
        // `signal` stays 0 here, so the initial SIGSTOP is not delivered to the child.
        if (it == traced.end() || (it->second && sig == SIGSTOP)) {
            // A child's first stop, before or after its parent's event.
            traced[got] = false;
            continue;
        }
        if (sig == SIGTRAP && (status >> 16) != 0) {
            // An event stop: the exec, or a child started.
            const int event = status >> 16;
            unsigned long child = 0;
            // emplace leaves an existing entry alone. If the child's stop came first, its entry
            // stays false, and a later real SIGSTOP is passed on instead of swallowed.
            if ((event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) &&
                ::ptrace(PTRACE_GETEVENTMSG, got, nullptr, &child) == 0)
                traced.emplace(static_cast<pid_t>(child), true);
            continue;
        }
        if (sig != (SIGTRAP | 0x80)) {
            signal = sig; // the process's own signal goes on to it
            continue;
        }
        if (ended || let_go) continue;
        struct __ptrace_syscall_info info{};
        // The kernel says whether this is an entry or an exit, so no per-process toggle is needed.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, got, sizeof info, &info) <= 0) continue;
        SyscallStop stop;
        stop.pid = got;
        stop.child = got != pid;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            stop.entry = true;
            stop.nr = static_cast<long>(info.entry.nr);
            for (size_t i = 0; i < stop.args.size(); ++i) stop.args[i] = info.entry.args[i];
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            // An exit carries the result alone: nr stays -1 and args stay zero, so a callback must
            // remember the call from its entry.
            stop.result = info.exit.rval;
        } else {
            continue;
        }
        switch (on_stop(stop)) {
        case TraceNext::kGoOn:
            break;
        case TraceNext::kKill:
            ::kill(got, SIGKILL);
            // Only the stopped process is killed. The loop goes on until its end is reported, and
            // a killed child leaves the program running.
            break;
        case TraceNext::kLetGo:
            let_go = true;
            break;
        }
    }
    // Lost track of them: none may outlive the test.
    for (const auto &[p, first] : traced) ::kill(p, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace zarn::test
