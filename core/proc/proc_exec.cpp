/*
 * Runs a program with up to four arguments through ZARNLIBCExecl; the last null ends the list when
 * all four are given.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
    return ZARNLIBCExecl(path, 0xbb, a1, a2, a3, a4, static_cast<char *>(nullptr));
}
