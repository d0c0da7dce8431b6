/*
 * Reads root_on_isolated_disk through the shared yes check and keeps the result for later calls.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfRootOnIsolatedDisk(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("root_on_isolated_disk") == 1; });
}
