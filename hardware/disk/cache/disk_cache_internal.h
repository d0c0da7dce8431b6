// The readers of the storage service's attribute cache share these; they
// set the error record at the caller's source.
#ifndef ZARN_HW_DISK_CACHE_INTERNAL_H
#define ZARN_HW_DISK_CACHE_INTERNAL_H

#include <cstdio>
#include <type_traits>

#include "disk/disk_internal.h"

namespace zarn::disk {

// An attribute's file of the cache; when there is none the error record
// names the caller's place too.
inline zarn::UniqueFile CacheOpen(const char *device, const char *attribute, zarn::SrcLoc at = ZARN_HERE)
{
    zarn::UniqueFile f(DiskCacheFileOpen(device, attribute));
    if (!f) ZARN_ERR_FROM(at, ZARNLIBCErrorCodeGet());
    return f;
}

// One decimal number of the attribute cache: 0, or -1 with the error record.
template <typename T>
int CacheNumberGet(const char *device, const char *attribute, T *value, zarn::SrcLoc at = ZARN_HERE)
{
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, long long>);
    if (!device || !attribute || !value) {
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f = CacheOpen(device, attribute, at);
    if (!f) return -1;
    T v = 0;
    int n = 0;
    if constexpr (std::is_same_v<T, int>)
        n = std::fscanf(f.get(), "%d", &v);
    else
        n = std::fscanf(f.get(), "%lld", &v);
    if (n != 1) {
        ZARN_ERR_FROM(at, ZARN_E_READ);
        return -1;
    }
    *value = v;
    return 0;
}

} // namespace zarn::disk

#endif
