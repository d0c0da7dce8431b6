/*
 * Tells whether an absolute path of at least two characters is a directory, following symbolic
 * links; a missing path gives 0 without setting an error.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCFileCheckDir(const char *path)
{
    if (!path || std::strlen(path) < 2 || path[0] != '/') {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    struct stat st{};
    if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
    if (errno != ENOENT) ZARN_ERR(ZARN_E_STAT);
    return 0;
}
