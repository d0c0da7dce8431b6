/*
 * Compares the zarnbios key with a fixed list of edition names and caches the first result, so a
 * failed first read stays 0 for the life of the process.
 */
#include <cstring>

#include "conf_internal.h"
#include "core_internal.h"

namespace {
// The appliance's own virtual-machine editions.
constexpr const char *kVirtualPlatforms[] = {"kvmx64", "zarnvm", "nxmcloud"};

bool IsVirtual()
{
    char buf[16] = {};
    // The full value must match a name.
    if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, "zarnbios", buf, sizeof buf, 0) <= 0) return false;
    for (const char *name : kVirtualPlatforms)
        if (std::strcmp(buf, name) == 0) return true;
    return false;
}
} // namespace

extern "C" int ZARNLIBCConfIsVirtualPlatform(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get(IsVirtual);
}
