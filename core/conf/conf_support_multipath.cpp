/*
 * Turns the support_multipath key into 0 or 1 and remembers it for the rest of the process.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportMultipath(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("support_multipath") == 1; });
}
