/*
 * Reads support_disk_compatibility once; a key that cannot be read counts as 0 from then on.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportDiskCompatibility(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("support_disk_compatibility") == 1; });
}
