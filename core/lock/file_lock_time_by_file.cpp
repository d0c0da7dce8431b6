/*
 * Locks a file of the caller's choice, creating it if needed, and returns 1 on success and 0 on
 * failure. The lock lives as long as the descriptor left in *fd, which ZARNLIBCFileUnlockByFile
 * unlocks and closes.
 */
#include <fcntl.h>
#include <sys/file.h>

#include "core_internal.h"
#include "lock_internal.h"

extern "C" int ZARNLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd)
{
    if (!path || !fd) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    *fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (*fd < 0) {
        ZARN_ERR(ZARN_E_OPEN);
        return 0;
    }
    const int op = exclusive ? ZARN_LOCK_EX : ZARN_LOCK_SH;
    const int lockfd = *fd;
    if (zarn::lock::Rounds(timeout, [&] { return flock(lockfd, op) == 0 ? 1 : 0; }) == 1) return 1;
    ZARN_ERR(ZARN_E_LOCK_TIMEOUT);
    return 0;
}
