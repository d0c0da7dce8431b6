/*
 * Fills a host record through its own handle's slots: the ids, the disk list and the deep-sleep
 * flag. The first failing step ends it with 0, and fields filled before that stay set.
 */
#include <cstdio>
#include <cstring>

#include "ebox_internal.h"

extern "C" int EboxHostInfoLoad(EboxHost *host)
{
    if (!host) return 0;
    EboxHandle *h = &host->handle;
    char buf[512] = {};
    if (!h->VendorIdGet || !h->VendorIdGet(h, buf, sizeof buf)) return 0;
    std::snprintf(host->vendor_id, sizeof host->vendor_id, "%s", buf);
    std::memset(buf, 0, sizeof buf);
    if (!h->DeviceIdGet || !h->DeviceIdGet(h, buf, sizeof buf)) return 0;
    std::snprintf(host->device_id, sizeof host->device_id, "%s", buf);
    // An existing list is kept, so a second load of the same record appends to it.
    if (!host->device_list) {
        host->device_list = ZARNLIBCSzListAlloc(512);
        if (!host->device_list) return 0;
    }
    std::memset(buf, 0, sizeof buf);
    if (!h->DiskPathGet || !h->DiskPathGet(h, buf, sizeof buf)) return 0;
    if (!zarn::ebox::DeviceListAppend(&host->device_list, buf)) return 0;
    char deep[512] = {};
    // A missing key only leaves the flag false; the load still succeeds.
    host->deep_sleep = EboxInfoKeyGet("deepsleep_support", h->info_path, deep, sizeof deep) && std::strcmp(deep, "yes") == 0;
    return 1;
}
