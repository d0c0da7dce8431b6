#include <fcntl.h>

#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootUnlock(void)
{
    int result = 1;
    if (ZARNBootPartitionsExist()) {
        // The install count is lowered before the unit is given back.
        zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
        if (!fd) {
            syslog(LOG_ERR, "%s(%d): failed to open %s", ZARN_SRC, __LINE__, ZARN_BOOT_INSTALL_FLAG);
            result = 0;
        } else if (ZARNLIBCProcWrite(fd.get(), "0", 1) < 1) {
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", ZARN_SRC, __LINE__, ZARN_BOOT_INSTALL_FLAG);
            result = 0;
        }
    }
    if (!BootSemSignal()) {
        syslog(LOG_ERR, "Signal fail");
        result = 0;
    }
    return result;
}
