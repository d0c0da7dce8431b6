/*
 * Reads a cached attribute as int; the pointer's type selects CacheNumberGet's "%d" branch.
 */
#include "disk_cache_internal.h"

extern "C" int DiskCacheIntGet(const char *device, const char *attribute, int *value)
{
    return zarn::disk::CacheNumberGet(device, attribute, value);
}
