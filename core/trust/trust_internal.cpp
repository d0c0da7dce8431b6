// The rename over whatever stands at a name (trust_internal.h).
#include "trust_internal.h"

namespace zarn::trust {

namespace {

// A directory at path cannot be renamed over: an empty one is removed, any
// other is moved to a fresh name beside it (its content is never walked).
bool ClearDirectory(const char *path, zarn::SrcLoc at)
{
    if (::rmdir(path) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    std::string away = std::string(path) + ".XXXXXX";
    if (!::mkdtemp(away.data())) return false;
    // rename onto an empty directory replaces it.
    if (::rename(path, away.c_str()) == 0) {
        ZARN_LOG_FROM(at, "moved the directory %s away to %s", path, away.c_str());
        return true;
    }
    const int err = errno;
    ::rmdir(away.c_str());
    errno = err;
    return err == ENOENT || err == ENOTDIR; // gone or no directory any more: try again
}

} // namespace

bool RenameOver(const char *from, const char *path, zarn::SrcLoc at)
{
    for (int round = 0; round < 4; ++round) {
        if (::rename(from, path) == 0) return true;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
        if (!ClearDirectory(path, at)) return false;
    }
    return false;
}

} // namespace zarn::trust
