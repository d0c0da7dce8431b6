// A program run under a tracer that sees each of its own system calls (and,
// where asked, its children's) as it enters and leaves it: a test can change
// the world at exactly that step, as another user racing the program would,
// or kill the program there, as a power cut or a kill at that step would.
// Called inside the appliance (an InAppliance body).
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
    bool child = false; // a process the program started, not the program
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
    kKill,  // the process stopped is killed (SIGKILL) right there
    kLetGo, // the program (and every child) runs on untraced to its end
};

// Whose system calls the tracer sees.
enum class TraceWhom {
    kProgram,            // the program's own
    kProgramAndChildren, // also those of every process it starts, from its first
};

// Runs argv (argv[0] an absolute path) with the environment of the calling
// process and extra (NAME=value each), standard input on /dev/null and
// standard output and error into out (a path), and hands each of its
// system-call stops to on_stop. The program's wait status. With its
// children, the tracer returns once the program and every child it traced
// have ended or been let go: a child at a stop of its own after the program
// ended runs on untraced.
int RunTraced(const std::vector<std::string> &argv, const std::vector<std::string> &extra, const std::string &out,
              const std::function<TraceNext(const SyscallStop &)> &on_stop, TraceWhom whom = TraceWhom::kProgram);

} // namespace zarn::test

#endif
