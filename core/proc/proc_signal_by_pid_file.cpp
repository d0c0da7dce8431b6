/*
 * Sends sig to the process whose pid a file holds.
 */
#include <signal.h>

#include "core_internal.h"

extern "C" int ZARNLIBCProcSignalByPidFile(const char *path, int sig)
{
    if (!path || sig < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    int pid = ZARNLIBCProcPidFileRead(path);
    // Stops -1 (file not opened) and 0 (no valid pid): kill() would take them for every process
    // and for our own group.
    if (pid <= 0) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (kill(pid, sig) != 0) {
        ZARN_ERR(ZARN_E_SYSCALL);
        return -1;
    }
    return 0;
}
