/*
 * Guards the library's key lookup and reduces its result to 1 if positive, otherwise 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxInfoKeyGet(const char *key, const char *path, char *buf, int buflen)
{
    if (!key || !path || !buf || buflen <= 0) return 0;
    return ZARNLIBCFileGetKeyValue(path, key, buf, buflen, 0) > 0 ? 1 : 0;
}
