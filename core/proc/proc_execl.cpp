#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <vector>

#include "core_internal.h"
#include "proc_internal.h"

namespace {

int Run(const char *path, int options, std::vector<char *> &argv)
{
    zarn::ChildWaitScope scope;
    const pid_t parent = options & ZARN_FORK_DETACH ? 0 : zarn::proc::EndsWith();
    // The owner switch looks the user up, which a child sharing our memory
    // must not do: that one child is forked.
    pid_t pid = options & ZARN_EXEC_AS_OWNER ? ZARNLIBCProcForkEx(options & ~ZARN_EXEC_AS_OWNER)
                                             : zarn::proc::Spawn(path, argv.data(), {.fork = options, .exec_failed = 255}, scope);
    if (pid < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    if (pid == 0) {
        scope.RestoreInChild();
        if (!(options & ZARN_EXEC_AS_OWNER) || ResetCredentialsByExecutableInternal(path, true)) {
            // After the switch, which clears it.
            zarn::proc::EndWithParent(parent);
            execv(path, argv.data());
        }
        _exit(255);
    }
    // Detached: the program is not our child; started is all we can know.
    if (options & ZARN_FORK_DETACH) return 0;
    int status = 0;
    if (zarn::proc::WaitChild(pid, &status) < 0 || !WIFEXITED(status)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return -1;
    }
    return WEXITSTATUS(status);
}

int Body(const char *path, int options, va_list ap)
{
    // The vector is built before the fork: no allocation in the child.
    std::vector<char *> argv;
    zarn::proc::ArgvFromVa(path, ap, argv);
    return Run(path, options, argv);
}

} // namespace

extern "C" int ZARNLIBCExecl(const char *path, int options, ...)
{
    va_list ap;
    va_start(ap, options);
    const int rc = ZARN_NO_THROW(-1, [&] { return Body(path, options, ap); });
    va_end(ap);
    return rc;
}
