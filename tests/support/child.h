// Test bodies that must run in a forked child: another user, a private
// mount namespace with a file system of its own, or another machine's
// namespaces.
#ifndef ZARN_TEST_CHILD_H
#define ZARN_TEST_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>

namespace zarn::test {

// Exit status of a child that could not get its private tmpfs.
inline constexpr int kNoMount = 77;

// Runs fn in a forked child; its exit status is the result (-1 for a signal).
int InChild(const std::function<int()> &fn);

// Runs body in a forked child and returns what it wrote to the descriptor
// it is given, once the child has ended.
std::string ChildOutput(const std::function<void(int fd)> &body);

// Runs body in a forked child whose assertions are reported in the calling
// test with their file, line and type (a fatal one stays fatal: the caller
// may ASSERT_NO_FATAL_FAILURE on the call). enter runs in the child first
// and may fork again, the body then running where it returned; when it
// returns false the body does not run (it may have skipped the test). A
// crash, an early exit or the time limit is a fatal failure reported at
// where. Inside the body, HasFailure() does not see the body's own results.
void InReportingChild(const std::function<bool()> &enter, const std::function<void()> &body,
                      std::chrono::seconds timeout, std::source_location where);

// In a child with a private mount namespace: a 64 KiB tmpfs at dir, which
// exists, holding file with content and a filler that takes the rest of the
// space; then fn. kNoMount when the tmpfs cannot be had.
int OnFullTmpfs(const std::string &dir, const std::string &file, const std::string &content,
                const std::function<int()> &fn);

// The number of entries in dir.
std::size_t DirEntries(const std::string &dir);

struct Waited {
    int status = -1;        // exit status; 128 + signal when killed
    bool timed_out = false; // killed at the deadline
};

// Waits for child to end, killing it after timeout. When fd is given, what
// comes through it meanwhile is appended to sink, and what is there when
// the child has ended too (a process the child left behind may hold the
// other end: that is not waited for).
Waited WaitForChild(pid_t child, std::chrono::seconds timeout, int fd = -1, std::string *sink = nullptr);

// The result of a wait status: the exit status, or 128 + signal.
int WaitStatusToResult(int status);

// Runs the program args[0] (an absolute path) with args from the calling
// process, a body inside the appliance for one, and waits for it: its
// result as WaitStatusToResult gives it (127 when it cannot be started).
int RunHere(std::initializer_list<const char *> args);

} // namespace zarn::test

#endif
