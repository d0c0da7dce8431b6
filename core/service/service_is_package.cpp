/*
 * Tells whether a service's merged configuration marks it as a package.
 */
#include <cstring>

#include "service_internal.h"

namespace zarn::svc {

int IsPackage(const Layout &l, const char *service)
{
    if (service == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szService");
        return 0;
    }
    char value[32] = "";
    if (StringValueGet(l, service, "is_package", value, sizeof value) != 1) return 0;
    // The match is case-sensitive: "yes" gives 1, while "Yes", a missing key or a failed read
    // gives 0.
    return std::strcmp(value, "yes") == 0 ? 1 : 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceIsPackage(const char *szService)
{
    return zarn::svc::IsPackage(zarn::svc::ApplianceLayout(), szService);
}
