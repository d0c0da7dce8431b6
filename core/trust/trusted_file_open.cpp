/*
 * Trusted open with no extra flags, recording refusals at this function.
 */
#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedFileOpen(const char *path, uid_t owner, struct stat *st)
{
    return zarn::trust::OpenTrusted(path, owner, 0, st, ZARN_HERE);
}
