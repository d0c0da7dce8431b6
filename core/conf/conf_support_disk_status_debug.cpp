/*
 * Reads support_disk_status_debug once and serves later calls from memory, so a changed key needs
 * a new process.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportDiskStatusDebug(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("support_disk_status_debug") == 1; });
}
