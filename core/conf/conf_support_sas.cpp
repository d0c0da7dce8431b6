/*
 * Caches whether supportsas is "yes"; a missing key is remembered as 0 too.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportSas(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("supportsas") == 1; });
}
