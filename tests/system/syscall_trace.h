// A program run under a tracer that sees each of its own system calls (not
// its children's) as it enters and leaves it: a test can change the world
// at exactly that step, as another user racing the program would, or kill
// the program there, as a power cut or a kill at that step would. Called
// inside the appliance (an InAppliance body).
#ifndef ZARN_TEST_SYSCALL_TRACE_H
#define ZARN_TEST_SYSCALL_TRACE_H

#include <sys/types.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace zarn::test {

// The program stopped at a system call.
struct SyscallStop {
    pid_t pid = 0;
    bool entry = false; // entering it; else leaving it
    long nr = -1;       // its number (at the entry)
    std::array<unsigned long long, 6> args{};
    long long result = 0; // at the exit

    // A string argument, read from the program's memory ("" when it cannot
    // be read).
    std::string Text(int arg) const;
    // For the rename family (rename, renameat, renameat2): the old and the
    // new path and the flags; false for any other call or at the exit.
    bool Rename(std::string *from, std::string *to, unsigned *flags = nullptr) const;
};

// What the tracer does once the test has seen a stop.
enum class TraceNext {
    kGoOn,  // the call goes on; the next stop is seen
    kKill,  // the program is killed (SIGKILL) right there
    kLetGo, // the program runs on untraced to its end
};

// Runs argv (argv[0] an absolute path) with the environment of the calling
// process and extra (NAME=value each), standard input on /dev/null and
// standard output and error into out (a path), and hands each of its
// system-call stops to on_stop. The program's wait status.
int RunTraced(const std::vector<std::string> &argv, const std::vector<std::string> &extra, const std::string &out,
              const std::function<TraceNext(const SyscallStop &)> &on_stop);

} // namespace zarn::test

#endif
