// Moves a file with "/bin/mv -f".
#include "updater_base.h"
#include "updater_move.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "zarn/core.h"

// Runs the move program on the two paths as separate arguments and turns any failure into a logged
// -1.
int UPDTMove(const char *source, const char *target)
{
    if (UPDTRunArgv({UPDT_TOOL_MV, "-f", source, target}, UPDT_RUN_AT_ROOT).ok()) return 0;
    ZARN_LOG("mv %s %s failed\n", source, target);
    return -1;
}
