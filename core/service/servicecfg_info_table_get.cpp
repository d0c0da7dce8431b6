/*
 * Maps an info code to the place of its array: the key, the parent object or null for the top
 * level, and the layer that ConfigInfoSet writes. ConfigInfoGet uses the same rows but looks in
 * the merged object, so it ignores the layer.
 */
#include "service_internal.h"

namespace {

// Readers stop at the null key, so that row must stay last.
const ServiceCfgInfo kServiceCfgInfo[] = {
    {SERVICE_INFO_VOLUME, "volume", "required_resource", SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_SHARE, "share", "required_resource", SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_CUSTOM, "custom", nullptr, SERVICE_CFG_TYPE_RUNTIME},
    {SERVICE_INFO_UPSTART, "upstart", "init_job_map", SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_SYSV, "sysv", "init_job_map", SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_REQUIRED_SERVICE, "required_zarnservice", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_CONFLICT_SERVICE, "conflict_zarnservice", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_FIREWALL_SECTION, "firewall_section_map", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
    {SERVICE_INFO_REQUEST_SERVICE, "request_service", nullptr, SERVICE_CFG_TYPE_OVERRIDE},
    {0, nullptr, nullptr, SERVICE_CFG_TYPE_BASE},
};

} // namespace

extern "C" const ServiceCfgInfo *ZARNServiceCfgInfoTableGet(void) { return kServiceCfgInfo; }
