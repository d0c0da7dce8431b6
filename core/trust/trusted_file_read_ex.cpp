/*
 * Whole-file trusted read that hands the caller's flags to the open.
 */
#include "trust_internal.h"

extern "C" ssize_t ZARNLIBCTrustedFileReadEx(const char *path, uid_t owner, unsigned flags, char *buf, size_t size)
{
    return zarn::trust::ReadTrusted(path, owner, flags, buf, size, ZARN_HERE);
}
