#include "hw_internal.h"

extern "C" int ZARNSysStatusDump(void)
{
    // The tool's own exit status does not matter, only whether it ran.
    int rc = ZARNLIBCExecl(ZARN_SYS_STATUS_DUMP_TOOL, 0xbb, "DState", static_cast<char *>(nullptr));
    if (rc >= 0) return 0;
    ZARN_LOG("ZARNLIBCExecl(%s) failed", ZARN_SYS_STATUS_DUMP_TOOL);
    return rc;
}
