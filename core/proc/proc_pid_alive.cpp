#include <signal.h>

#include <cerrno>

#include "core_internal.h"

extern "C" int ZARNLIBCProcPidAlive(pid_t pid)
{
    // kill() of 0 or a negative pid would ask about whole process groups.
    if (pid <= 0) return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
