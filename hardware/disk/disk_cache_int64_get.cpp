/*
 * Reads one cached disk attribute as a long long, answering 0, or -1 with an error code recorded.
 */
#include <cstdio>

#include "disk_internal.h"

extern "C" int DiskCacheInt64Get(const char *device, const char *attribute, long long *value)
{
    if (!device || !attribute || !value) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(DiskCacheFileOpen(device, attribute));
    if (!f) {
        ZARN_ERR(ZARNLIBCErrorCodeGet());
        return -1;
    }
    // Parsed into a local, so the caller's value stays untouched when the file holds no number.
    long long v = 0;
    if (std::fscanf(f.get(), "%lld", &v) != 1) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    *value = v;
    return 0;
}
