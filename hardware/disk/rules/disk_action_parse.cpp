/*
 * Maps an action name, in any letter case, to its position in kActions and hands back the table's
 * own spelling. An unknown name sets the action to DISK_ACTION_UNKNOWN, returns -1 and leaves the
 * name buffer untouched.
 */
#include <strings.h>

#include <cstdio>

#include "disk/disk_internal.h"

namespace {

// Indexed by action number.
constexpr const char *kActions[] = {
    "APM_255",    "APM_254",  "NCQ_OFF",    "NCQ_ON",  "WD_IDLE_CHECK", "DSLEEP_WCACHE_OFF",  "WD_IDLE_OFF",
    "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15", "TIMEOUT_23", "SECERA_OFF", "EPC_OFF",
    "SCT_OFF",    "WCACHE_OFF_DISABLE", "TRIM_OFF", "DZAT_OFF", "DSL_OFF", "NCQ_ADJUST", "DUMMY", "START_STOP",
};
// The loop in DiskActionParse runs to DISK_ACTION_UNKNOWN, so a shorter table would be read past
// its end.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == DISK_ACTION_UNKNOWN, "one name per action number");

} // namespace

extern "C" int DiskActionParse(const char *text, int *action, char *name, int namelen)
{
    if (!text || !action || !name || namelen <= 0) return -1;
    for (int i = 0; i < DISK_ACTION_UNKNOWN; ++i) {
        if (strcasecmp(text, kActions[i]) != 0) continue;
        std::snprintf(name, static_cast<size_t>(namelen), "%s", kActions[i]);
        *action = i;
        return 0;
    }
    ZARN_LOG_AT(LOG_DEBUG, "No such case in action. [%s]", text);
    *action = DISK_ACTION_UNKNOWN;
    return -1;
}
