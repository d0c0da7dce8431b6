// The take of a name others may plant at (zarn/trusted_file.h).
#include <stdio.h> // renameat2

#include <chrono>

#include "trust_internal.h"

namespace zarn {

namespace {

// Each failed round means the name changed between two steps: someone
// plants and removes in a loop. However often that happens, the take goes
// on; only a name that keeps changing for this long ends it.
constexpr auto kSwapTime = std::chrono::seconds(10);

// rename cannot put from over what stands at the name: a directory over a
// file, anything but an empty directory over a directory.
bool RenameRefused(int err) { return err == EISDIR || err == ENOTDIR || err == ENOTEMPTY || err == EEXIST; }

// What was swapped out of the name, now at aside: a link, file or empty
// directory is removed, never followed; a directory with content is left
// there whole (its content is never walked). 1 when something is left.
int RemoveAside(const char *aside, const char *path, SrcLoc at)
{
    if (::unlink(aside) == 0) return 0;
    if (errno == EISDIR && ::rmdir(aside) == 0) return 0;
    if (errno == ENOTEMPTY || errno == EEXIST) {
        ZARN_LOG_FROM(at, "moved the directory %s away to %s", path, aside);
        return 1;
    }
    ZARN_LOG_FROM(at, "failed to remove %s [%m]", aside);
    return 1;
}

int Fail(int code, int err, SrcLoc at)
{
    ZARN_ERR_FROM(at, code);
    errno = err;
    return -1;
}

} // namespace

int TrustedNameTake(const char *from, const char *path, SrcLoc at)
{
    if (!at.file) at = ZARN_HERE_LINE;
    if (!from || !*from || !path || !*path) return Fail(ZARN_E_BAD_PARAM, EINVAL, at);
    // One step each: the name is never empty for a racing user to fill. A
    // rename replaces a file, a link or an empty directory (root may, even
    // in a sticky directory); the swap takes whatever else stands.
    const auto end = std::chrono::steady_clock::now() + kSwapTime;
    do {
        if (::rename(from, path) == 0) return 0;
        if (!RenameRefused(errno)) return Fail(ZARN_E_RENAME, errno, at);
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, path, RENAME_EXCHANGE) == 0) return RemoveAside(from, path, at);
        if (errno != ENOENT) return Fail(ZARN_E_RENAME, errno, at);
        // Removed meanwhile: the rename may take the name now.
    } while (std::chrono::steady_clock::now() < end);
    return Fail(ZARN_E_RENAME, EAGAIN, at);
}

} // namespace zarn
