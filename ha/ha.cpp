// Whether HA runs on this box, and whether it holds the active role.
#include "ha_internal.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kDefaults[] = "/etc.defaults/zarninfo.conf";
constexpr const char kSettings[] = "/etc/zarninfo.conf";

} // namespace


int HAIsRunning()
{
    // Anyone may write /tmp: a marker counts only as root's regular file.
    if (zarn::TrustedMarker(HA_RUNNING_MARKER)) return 1;
    if (zarn::TrustedMarker(HA_NOT_RUNNING_MARKER)) return 0;
    if (ZARNLIBCFileCheckKeyValue(kDefaults, "support_ha", "yes", 0) == 1 &&
        ZARNLIBCFileCheckKeyValue(kSettings, "runha", "yes", 0) == 1)
        return 1;
    ZARNLIBCFileTouch(HA_NOT_RUNNING_MARKER);
    return 0;
}

int HAIsActive() { return HAIsRunning() == 1 && zarn::TrustedMarker(HA_ROLE_ACTIVE_MARKER) ? 1 : 0; }
