#include "trust_internal.h"

namespace {

bool WriteAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int ZARNLIBCStatusFileReplace(const char *path, const void *data, size_t len, mode_t mode,
                                         const struct stat *keep)
{
    if (!path || !*path || (!data && len)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // A file that others may write, or one with a second name where others
    // may put names, is not the caller's own: it lends no owner, and its
    // text, which may have been private, gets no mode wider than its own.
    if (keep && !zarn::trust::OwnersOwn(*keep, keep->st_uid, zarn::trust::SharedPlace(path, keep->st_uid))) {
        mode &= keep->st_mode & 0777;
        keep = nullptr;
    }
    // A kept file may have been private: the text is not readable by others
    // until it has its mode.
    zarn::FreshFile fresh;
    if (!fresh.Create(path, keep ? 0600 : mode)) {
        ZARN_LOG("failed to create a file beside %s [%m]", path);
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (!WriteAll(fresh.fd(), static_cast<const char *>(data), len) || !fresh.Finish(keep)) {
        ZARN_LOG("failed to write %s [%m]", path);
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    if (!fresh.Commit(path, zarn::kFreshReplaceAny, ZARN_HERE)) {
        ZARN_LOG("failed to replace %s [%m]", path);
        ZARN_ERR(ZARN_E_RENAME);
        return -1;
    }
    return 0;
}
