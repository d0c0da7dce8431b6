#include <sys/file.h>
#include <unistd.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileUnlockByFile(int fd)
{
    if (fd < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    zarn::UniqueFd owned(fd);
    if (flock(fd, LOCK_UN) != 0) {
        // Closing still drops the lock and the descriptor is not leaked.
        ZARN_ERR(ZARN_E_UNLOCK);
        return 0;
    }
    if (owned.close() != 0) {
        ZARN_ERR(ZARN_E_WAIT);
        return 0;
    }
    return 1;
}
