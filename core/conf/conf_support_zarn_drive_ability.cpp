/*
 * Caches the yes or no of support_zarndrive_ability, so the key is not read on later calls.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportZarnDriveAbility(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("support_zarndrive_ability") == 1; });
}
