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
#include <string_view>

extern char **environ;

namespace zarn::test {

std::string SyscallStop::Text(int arg) const
{
    std::string s;
    unsigned long long at = args[static_cast<size_t>(arg)];
    // A piece at a time: the string may end just before an unmapped page.
    char piece[64];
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
    if (!entry) return false;
    int old_arg, new_arg;
    unsigned f = 0;
    if (nr == SYS_renameat2) {
        old_arg = 1;
        new_arg = 3;
        f = static_cast<unsigned>(args[4]);
    } else if (nr == SYS_renameat) {
        old_arg = 1;
        new_arg = 3;
#ifdef SYS_rename
    } else if (nr == SYS_rename) {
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
              const std::function<TraceNext(const SyscallStop &)> &on_stop)
{
    // An extra NAME=value takes the place of ours: the program reads the
    // first of a name.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view have(*e);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string &x) {
            const size_t eq = x.find('=');
            return eq != std::string::npos && have.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1);
        });
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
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
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0 && errno != ESRCH) break;
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
        if (!WIFSTOPPED(status)) continue;
        const int sig = WSTOPSIG(status);
        if (sig == SIGTRAP && (status >> 16) != 0) continue; // an event stop (the exec)
        if (sig != (SIGTRAP | 0x80)) {
            signal = sig; // the program's own signal goes on to it
            continue;
        }
        struct __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        SyscallStop stop;
        stop.pid = pid;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            stop.entry = true;
            stop.nr = static_cast<long>(info.entry.nr);
            for (size_t i = 0; i < stop.args.size(); ++i) stop.args[i] = info.entry.args[i];
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            stop.result = info.exit.rval;
        } else {
            continue;
        }
        switch (on_stop(stop)) {
        case TraceNext::kGoOn:
            break;
        case TraceNext::kKill:
            ::kill(pid, SIGKILL);
            break;
        case TraceNext::kLetGo:
            if (::ptrace(PTRACE_DETACH, pid, nullptr, 0) != 0) break;
            return ::waitpid(pid, &status, 0) == pid ? status : -1;
        }
    }
    // Lost track of it: it must not outlive the test.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace zarn::test
