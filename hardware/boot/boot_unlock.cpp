#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootUnlock(void)
{
    int result = 1;
    if (ZARNBootPartitionsExist()) {
        // The install count is lowered before the unit is given back, its
        // note taken away before that: a kill between the two leaves the
        // count raised, never lowered twice.
        zarn::boot::InstallRecordDrop();
        const int flag = zarn::boot::InstallFlagWrite("0");
        if (flag == 0) {
            ZARN_LOG_FN(ZARN_SRC, "failed to open %s", ZARN_BOOT_INSTALL_FLAG);
            result = 0;
        } else if (flag < 0) {
            ZARN_LOG_FN(ZARN_SRC, "failed to dec refcnt on %s", ZARN_BOOT_INSTALL_FLAG);
            result = 0;
        }
    }
    if (!BootSemSignal()) {
        ZARN_LOG_RAW(LOG_ERR, "Signal fail");
        result = 0;
    }
    return result;
}
