/*
 * Trusted open that passes the caller's flags on to OpenTrusted.
 */
#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedFileOpenEx(const char *path, uid_t owner, unsigned flags, struct stat *st)
{
    return zarn::trust::OpenTrusted(path, owner, flags, st, ZARN_HERE);
}
