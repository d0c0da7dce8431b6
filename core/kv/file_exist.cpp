/*
 * Tells whether a path, symbolic links followed, names a regular file; a directory or a failed
 * stat gives 0.
 */
#include <sys/stat.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileExist(const char *path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}
