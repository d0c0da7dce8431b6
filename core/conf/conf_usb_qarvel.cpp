/*
 * Caches whether usbqarvel is "yes" in any letter case, with 0 for a failed read.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfUsbQarvel(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("usbqarvel") == 1; });
}
