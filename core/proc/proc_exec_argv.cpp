#include <sys/wait.h>
#include <unistd.h>

#include "core_internal.h"
#include "proc_internal.h"

extern "C" int ZARNLIBCExecArgv(const char *path, char *const argv[], int wait)
{
    zarn::ChildWaitScope scope;
    // Not waiting: a double fork, so the program is not our child.
    const zarn::SpawnOptions so{.fork = wait ? 0 : ZARN_FORK_DETACH, .null_streams = 7, .exec_failed = 255};
    pid_t pid = zarn::proc::Spawn(path, argv, so, scope);
    if (pid < 0) return -1;
    if (!wait) return 0;
    int status = 0;
    if (zarn::proc::WaitChild(pid, &status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
