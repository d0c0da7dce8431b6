/*
 * Reads a cached attribute as long long; the pointer's type selects CacheNumberGet's "%lld"
 * branch.
 */
#include "disk_cache_internal.h"

extern "C" int DiskCacheInt64Get(const char *device, const char *attribute, long long *value)
{
    return zarn::disk::CacheNumberGet(device, attribute, value);
}
