/*
 * Lets the marker files in /tmp decide before the support_dual_head key, then keeps the answer in
 * memory, so later calls look at neither.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfSupportDualHead(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] {
        const char *failed;
        int yes = zarn::conf::MarkedAnswer("/tmp/.dualhead", "/tmp/.not.dualhead", ZARN_CONF_DEFAULTS,
                                           "support_dual_head", &failed);
        // A marker that cannot be made is only logged; the answer still stands.
        if (failed) ZARN_LOG("Failed to touch '%s'", failed);
        return yes == 1;
    });
}
