/*
 * Runs the directory check in its non-strict form, where a manifest without a trailer can still
 * pass.
 */
#include "hw_internal.h"

extern "C" int ZARNCksumCheckDir(const char *dir)
{
    if (!dir || !*dir) return ZARN_CKSUM_E_DIR;
    return CksumCheckDirEx(dir, 0);
}
