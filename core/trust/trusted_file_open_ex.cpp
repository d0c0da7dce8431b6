#include "trust_internal.h"

extern "C" int ZARNLIBCTrustedFileOpenEx(const char *path, uid_t owner, unsigned flags, struct stat *st)
{
    if (!path) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    struct stat got{};
    zarn::UniqueFd fd(zarn::trust::OpenAndStat(path, O_RDONLY, got));
    if (!fd) {
        const int err = errno;
        ZARN_ERR(err == ENOENT ? ZARN_E_NOT_EXIST : ZARN_E_OPEN);
        // A link (O_NOFOLLOW) or a socket: something stands there that is no file of ours.
        errno = (err == ELOOP || err == ENXIO) ? EPERM : err;
        return -1;
    }
    if (!zarn::trust::OwnedRegular(got, owner)) {
        ZARN_ERR(ZARN_E_OPEN);
        errno = EPERM;
        return -1;
    }
    // A file its group or others may write says what they want it to say.
    if ((flags & ZARN_TRUST_OWNER_WRITE_ONLY) && (got.st_mode & (S_IWGRP | S_IWOTH))) {
        ZARN_ERR(ZARN_E_OPEN);
        errno = EACCES;
        return -1;
    }
    if (!zarn::trust::Blocking(fd.get())) {
        const int err = errno;
        ZARN_ERR(ZARN_E_OPEN);
        errno = err;
        return -1;
    }
    if (st) *st = got;
    return fd.release();
}
