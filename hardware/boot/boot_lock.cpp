#include <fcntl.h>

#include <cerrno>

#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootLock(void)
{
    int id = -1;
    if (!ZARNBootSemGet(&id)) {
        ZARN_LOG_RAW(LOG_ERR, "ZARNBootSemGet fail\n");
        ZARN_LOG_RAW(LOG_ERR, "Wait fail");
        return 0;
    }
    // Waits without a time-out until the holder unmounts or ends.
    if (zarn::boot::SemOp(id, -1) != 0) {
        ZARN_LOG_RAW(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        ZARN_LOG_RAW(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!ZARNBootPartitionsExist()) return 1;
    // Held now: a raise still noted is a holder's that ended.
    zarn::boot::InstallCountSettle();
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN(ZARN_SRC, "failed to open %s", ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    if (ZARNLIBCProcWrite(fd.get(), "1", 1) < 1) {
        ZARN_LOG_FN(ZARN_SRC, "failed to inc refcnt on %s", ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    zarn::boot::InstallRecordPut();
    return 1;
}
