#include <unistd.h>

#include <cstdio>

#include "core_internal.h"
#include "proc_internal.h"

extern "C" pid_t ZARNLIBCProcFork(void)
{
    std::fflush(nullptr); // buffered output must not be written twice
    pid_t pid = fork();
    if (pid < 0) {
        ZARN_LOG("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) zarn::proc::NullStreams(7);
    return pid;
}
