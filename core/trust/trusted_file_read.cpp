/*
 * Whole-file trusted read with no flags; returns the length without terminator.
 */
#include "trust_internal.h"

extern "C" ssize_t ZARNLIBCTrustedFileRead(const char *path, uid_t owner, char *buf, size_t size)
{
    return zarn::trust::ReadTrusted(path, owner, 0, buf, size, ZARN_HERE);
}
