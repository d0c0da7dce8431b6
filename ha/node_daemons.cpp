// The cluster daemons of this box, by their pid files.
#include "ha_internal.h"

int HACorosyncIsAlive() { return ZARNLIBCProcPidFileAlive(HA_COROSYNC_PID_PATH) == 1 ? 1 : 0; }

int HAPacemakerIsAlive() { return ZARNLIBCProcPidFileAlive(HA_PACEMAKER_PID_PATH) == 1 ? 1 : 0; }

int HAIsDaemonAlive()
{
    const int corosync = HACorosyncIsAlive();
    const int pcmk = HAPacemakerIsAlive();
    if (corosync != pcmk) HA_ERR_LOG("ERROR. corosync:%d. pcmk:%d.", corosync, pcmk);
    return corosync && pcmk ? 1 : 0;
}
