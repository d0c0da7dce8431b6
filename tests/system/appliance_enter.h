// How a forked child gets into a running appliance, shared by Run and
// InAppliance (private to the appliance library).
#ifndef ZARN_TEST_APPLIANCE_ENTER_H
#define ZARN_TEST_APPLIANCE_ENTER_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>

#include "zarn/owners.h"

namespace zarn::test::detail {

// The appliance's IPC, UTS, PID and mount namespaces and its root, opened
// before the fork so that the child only has to join them.
struct Entry {
    zarn::UniqueFd ipc, uts, pid, mnt;
    zarn::UniqueFd root;
};

// What every program and test body in the appliance finds in its
// environment (a program gets nothing else unless Run's options add it).
inline const std::pair<const char *, const char *> kApplianceEnv[] = {
    {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"HOME", "/root"}, {"LANG", "C"}};

// Opens the entry of the appliance whose PID 1 is init (as the host sees
// it); throws when it cannot.
Entry OpenEntry(pid_t init);

// Called in a child right after fork (parent is the forking process): joins
// the appliance and forks once more, since only children enter a new PID
// namespace. Returns in that grandchild, in its own process group and with
// signals at their defaults; the child waits for it and ends with its exit
// status (128 + signal when it was killed). Either dies with the process
// that forked it.
void EnterAppliance(const Entry &entry, pid_t parent);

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

} // namespace zarn::test::detail

#endif
