#include "updater_base.h"

#include "updater_paths.h"
#include "zarn/core.h"

UPDTOptions gUpdt;

int UPDTRunningBuildRead(char *buf, int size)
{
    return ZARNLIBCFileGetKeyValue(UPDT_SYS_VERSION, UPDT_SYS_BUILD_KEY, buf, size, 0);
}
