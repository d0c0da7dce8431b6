// Moves a file with "/bin/mv -f".
#include "updater_base.h"
#include "updater_paths.h"
#include "updater_util.h"
#include "zarn/core.h"

// Relative paths resolve against "/", where 0xbb starts mv; any result but 0 is logged and becomes
// -1.
int UPDTMove(const char *source, const char *target)
{
    if (ZARNLIBCExecl(UPDT_TOOL_MV, 0xbb, "-f", source, target, static_cast<char *>(nullptr)) == 0) return 0;
    ZARN_LOG("mv %s %s failed\n", source, target);
    return -1;
}
