// The rename over whatever stands at a name (trust_internal.h).
#include <syslog.h>

#include "trust_internal.h"

namespace zarn::trust {

namespace {

// A directory at path cannot be renamed over: an empty one is removed, any
// other is moved to a fresh name beside it (its content is never walked).
bool ClearDirectory(const char *path, const char *src)
{
    if (::rmdir(path) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    std::string away = std::string(path) + ".XXXXXX";
    if (!::mkdtemp(away.data())) return false;
    // rename onto an empty directory replaces it.
    if (::rename(path, away.c_str()) == 0) {
        syslog(LOG_ERR, "%s:%d moved the directory %s away to %s", src, __LINE__, path, away.c_str());
        return true;
    }
    const int err = errno;
    ::rmdir(away.c_str());
    errno = err;
    return err == ENOENT || err == ENOTDIR; // gone or no directory any more: try again
}

} // namespace

bool RenameOver(const char *from, const char *path, const char *src)
{
    for (int round = 0; round < 4; ++round) {
        if (::rename(from, path) == 0) return true;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
        if (!ClearDirectory(path, src)) return false;
    }
    return false;
}

} // namespace zarn::trust
