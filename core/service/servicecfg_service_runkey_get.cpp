/*
 * Turns the auto_start and pause strings of a service's merged configuration into one run key.
 * auto_start is required and decides first; with "no" the service is disabled even if pause is
 * "yes". Case is ignored, and on failure the caller's key is not written.
 */
#include <strings.h>

#include "service_internal.h"

namespace zarn::svc {

int ServiceRunkeyGet(const Layout &l, const char *service, ServiceRunKey *key)
{
    if (service == nullptr || key == nullptr) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Six bytes hold "pause", the longest word compared, with its terminator.
    char auto_start[6] = "";
    char pause[6] = "";
    if (StringValueGet(l, service, "auto_start", auto_start, sizeof auto_start) != 1) return -1;
    // A missing pause returns 0 and leaves the buffer empty, which reads as not paused.
    if (StringValueGet(l, service, "pause", pause, sizeof pause) < 0) return -1;
    if (::strcasecmp(auto_start, "yes") == 0) {
        *key = ::strcasecmp(pause, "yes") == 0 ? SERVICE_RUNKEY_PAUSED : SERVICE_RUNKEY_START;
    } else if (::strcasecmp(auto_start, "no") == 0) {
        *key = SERVICE_RUNKEY_DISABLED;
    } else if (::strcasecmp(auto_start, "pause") == 0) {
        *key = SERVICE_RUNKEY_PAUSED;
    } else {
        ZARN_ERR(ZARN_E_BAD_FORMAT);
        return -1;
    }
    return 0;
}

} // namespace zarn::svc

extern "C" int ZARNServiceCfgServiceRunkeyGet(const char *szService, ServiceRunKey *pRunKey)
{
    return zarn::svc::ServiceRunkeyGet(zarn::svc::ApplianceLayout(), szService, pRunKey);
}
