/*
 * Caches whether supportuart2 is exactly "yes"; unlike the shared yes check, "YES" gives 0.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportUart2(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return zarn::conf::ValueIs<512>("supportuart2", "yes"); });
}
