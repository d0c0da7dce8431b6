/*
 * Reads one cached disk attribute as an int, answering 0, or -1 with an error code recorded.
 */
#include <cstdio>

#include "disk_internal.h"

extern "C" int DiskCacheIntGet(const char *device, const char *attribute, int *value)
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
    // The local keeps a failed parse from disturbing the caller's value.
    int v = 0;
    if (std::fscanf(f.get(), "%d", &v) != 1) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    *value = v;
    return 0;
}
