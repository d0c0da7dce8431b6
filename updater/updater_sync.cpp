// The flush of the file systems after the boot files changed.
#include "updater_flush.h"

#include "updater_base.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "zarn/core.h"
#include "zarn/hardware.h"

extern "C" int ZARNSyncCmd(int dump)
{
    int ret;
    if (dump && (ret = ZARNSysStatusDump()) < 0) {
        ZARN_LOG("ZARNSysStatusDump() failed");
        return ret;
    }
    // A positive exit status of sync still flushed what it could.
    if ((ret = UPDTRunArgv({UPDT_TOOL_SYNC}, UPDT_RUN_AT_ROOT).exit_status()) < 0) {
        ZARN_LOG("ZARNLIBCExecl(%s)i failed", UPDT_TOOL_SYNC);
        return ret;
    }
    if (dump && (ret = ZARNSysStatusDump()) < 0) {
        ZARN_LOG("ZARNSysStatusDump() failed");
        return ret;
    }
    return 0;
}
