#include <fcntl.h>

#include <cerrno>

#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootLock(void)
{
    int id = -1;
    if (!ZARNBootSemGet(&id)) {
        syslog(LOG_ERR, "ZARNBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    // Waits without a time-out until the holder unmounts or ends.
    if (zarn::boot::SemOp(id, -1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!ZARNBootPartitionsExist()) return 1;
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", ZARN_SRC, __LINE__, ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    if (ZARNLIBCProcWrite(fd.get(), "1", 1) < 1) {
        syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", ZARN_SRC, __LINE__, ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    return 1;
}
