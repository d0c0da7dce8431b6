/*
 * Fills a record's ids, device list and deep-sleep flag through the operations of its handle,
 * which must be set up beforehand. An id or disk path that cannot be read fails the load.
 */
#include <cstdio>
#include <cstring>

#include "ebox/ebox_internal.h"

namespace {
// The ids are short hex strings; a longer answer is cut to the field.
template <size_t N> void CopyCut(char (&dst)[N], const char *src)
{
    size_t n = strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}
}

extern "C" int EboxHostInfoLoad(EboxHost *host)
{
    if (!host) return 0;
    EboxHandle *h = &host->handle;
    char buf[512] = {};
    // EboxHandleGet can succeed and leave the slots empty, so each one is tested before the call;
    // a chip without operations ends here.
    if (!h->VendorIdGet || !h->VendorIdGet(h, buf, sizeof buf)) return 0;
    CopyCut(host->vendor_id, buf);
    std::memset(buf, 0, sizeof buf);
    if (!h->DeviceIdGet || !h->DeviceIdGet(h, buf, sizeof buf)) return 0;
    CopyCut(host->device_id, buf);
    // An existing list is kept and the disks are added to it.
    if (!host->device_list) {
        host->device_list = ZARNLIBCSzListAlloc(512);
        if (!host->device_list) return 0;
    }
    std::memset(buf, 0, sizeof buf);
    if (!h->DiskPathGet || !h->DiskPathGet(h, buf, sizeof buf)) return 0;
    if (!zarn::ebox::DeviceListAppend(&host->device_list, buf)) return 0;
    char deep[512] = {};
    // A missing key means no deep sleep and does not fail the load.
    host->deep_sleep = EboxInfoKeyGet("deepsleep_support", h->info_path, deep, sizeof deep) && std::strcmp(deep, "yes") == 0;
    return 1;
}
