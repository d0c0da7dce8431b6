/*
 * Logs one error to syslog and returns -1, whatever the arguments.
 */
#include <cstdio>
#include <syslog.h>

#include "updater.h"

int UPDTMain(int argc, char **argv)
{
    syslog(LOG_ERR, "%s:%d updater: no road is available yet", ZARN_SRC, __LINE__);
    return -1;
}
