#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"

namespace {

constexpr const char kDefaults[] = "/etc.defaults/zarninfo.conf";
constexpr const char kSettings[] = "/etc/zarninfo.conf";

bool RegularFile(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

namespace zarn::ha {

bool OwnRegularFile(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace zarn::ha

int HAIsRunning()
{
    if (RegularFile(HA_RUNNING_MARKER)) return 1;
    struct stat st;
    if (::lstat(HA_NOT_RUNNING_MARKER, &st) == 0) return 0;
    if (ZARNLIBCFileCheckKeyValue(kDefaults, "support_ha", "yes", 0) == 1 &&
        ZARNLIBCFileCheckKeyValue(kSettings, "runha", "yes", 0) == 1)
        return 1;
    ZARNLIBCFileTouch(HA_NOT_RUNNING_MARKER);
    return 0;
}

int HAIsActive() { return HAIsRunning() == 1 && RegularFile(HA_ROLE_ACTIVE_MARKER) ? 1 : 0; }

int HACorosyncIsAlive() { return ZARNLIBCProcPidFileAlive(HA_COROSYNC_PID_PATH) == 1 ? 1 : 0; }

int HAPacemakerIsAlive() { return ZARNLIBCProcPidFileAlive(HA_PACEMAKER_PID_PATH) == 1 ? 1 : 0; }

int HAIsDaemonAlive()
{
    const int corosync = HACorosyncIsAlive();
    const int pcmk = HAPacemakerIsAlive();
    if (corosync != pcmk) HA_ERR_LOG("ERROR. corosync:%d. pcmk:%d.", corosync, pcmk);
    return corosync && pcmk ? 1 : 0;
}
