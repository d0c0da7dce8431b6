/*
 * Reads the system's base and nano numbers from ZARN_DISK_COMPAT_SYS_VERSION. A key that yields no
 * value fails the call before either output is written, but a value that is not a number counts as
 * 0 and the call still succeeds.
 */
#include <cstdio>

#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

extern "C" int DiskCompatSysVersionGet(int *base, int *nano)
{
    if (!base || !nano) {
        ZARN_LOG("Invalid input");
        return -1;
    }
    char b[16] = {}, n[16] = {};
    if (ZARNLIBCFileGetKeyValue(ZARN_DISK_COMPAT_SYS_VERSION, "base", b, sizeof b, 0) <= 0) {
        ZARN_LOG("Failed to get NXM base number");
        return -1;
    }
    if (ZARNLIBCFileGetKeyValue(ZARN_DISK_COMPAT_SYS_VERSION, "nano", n, sizeof n, 0) <= 0) {
        ZARN_LOG("Failed to get NXM nano number");
        return -1;
    }
    // Only the leading number counts: "42-3" gives 42.
    if (std::sscanf(b, "%d", base) != 1) {
        ZARN_LOG("Fail to get build number from %s", b);
        *base = 0;
    }
    if (std::sscanf(n, "%d", nano) != 1) {
        ZARN_LOG("Fail to get nano from %s", n);
        *nano = 0;
    }
    return 0;
}
