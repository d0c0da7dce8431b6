/*
 * Gives the boot-device unit back by adding 1 to the semaphore; BootLock also calls it to undo its
 * take when the install count cannot be raised.
 */
#include <cerrno>

#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootSemSignal(void)
{
    int id = -1;
    if (!ZARNBootSemGet(&id)) {
        ZARN_LOG_RAW(LOG_ERR, "ZARNBootSemGet fail\n");
        return 0;
    }
    if (zarn::boot::SemOp(id, 1) != 0) {
        ZARN_LOG_RAW(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    return 1;
}
