/*
 * Answers 1 when the run key read from a service's configuration is start or paused, so a paused
 * service still counts as enabled.
 */
#include "service_internal.h"

namespace zarn::svc {

int IsEnabled(const Layout &l, const char *service)
{
    if (service == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szService");
        return 0;
    }
    ServiceRunKey key;
    // A failed read gives 0, the same answer as disabled.
    if (ServiceRunkeyGet(l, service, &key) != 0) return 0;
    return key == SERVICE_RUNKEY_START || key == SERVICE_RUNKEY_PAUSED ? 1 : 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceIsEnabled(const char *szService)
{
    return zarn::svc::IsEnabled(zarn::svc::ApplianceLayout(), szService);
}
