/*
 * Caches whether supportraid is "yes" in any letter case; an unreadable key gives 0.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportRaid(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("supportraid") == 1; });
}
