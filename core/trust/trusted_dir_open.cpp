/*
 * Opens a directory without following a link at its last name and hands the descriptor to the
 * caller once the fstat shows a directory of the wanted owner. ZARN_TRUST_ANY_OWNER skips the
 * owner test; a refused kind or owner gives EPERM.
 */
#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedDirOpen(const char *path, uid_t owner)
{
    if (!path) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    struct stat st{};
    zarn::UniqueFd fd(zarn::trust::OpenAndStat(path, O_RDONLY | O_DIRECTORY, st));
    if (!fd) {
        const int err = errno;
        ZARN_ERR(err == ENOENT ? ZARN_E_NOT_EXIST : ZARN_E_OPEN);
        // A link (O_NOFOLLOW) or anything but a directory (O_DIRECTORY).
        errno = (err == ELOOP || err == ENOTDIR) ? EPERM : err;
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || (owner != ZARN_TRUST_ANY_OWNER && st.st_uid != owner)) {
        ZARN_ERR(ZARN_E_OPEN);
        errno = EPERM;
        return -1;
    }
    return fd.release();
}
