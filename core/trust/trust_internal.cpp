// The trusted open and read behind the public face (trust_internal.h).
#include "trust_internal.h"

namespace zarn::trust {

// The checks run on the fstat of the descriptor already open, so a later rename cannot change what
// was judged. On success the caller owns the descriptor and *st is filled; a refusal leaves *st
// alone and sets errno last, after the error is recorded.
int OpenTrusted(const char *path, uid_t owner, unsigned flags, struct stat *st, zarn::SrcLoc at)
{
    if (!path) {
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    struct stat got{};
    bool shared = true;
    UniqueFd fd(OpenAndStatIn(path, O_RDONLY, got, owner, shared));
    if (!fd) {
        const int err = errno;
        ZARN_ERR_FROM(at, err == ENOENT ? ZARN_E_NOT_EXIST : ZARN_E_OPEN);
        // A link (O_NOFOLLOW) or a socket: something stands there that is no file of ours.
        errno = (err == ELOOP || err == ENXIO) ? EPERM : err;
        return -1;
    }
    // EPERM stands for the wrong kind of file, the wrong owner, or a second hard link in a shared
    // directory.
    if (!OwnedRegular(got, owner, shared)) {
        ZARN_ERR_FROM(at, ZARN_E_OPEN);
        errno = EPERM;
        return -1;
    }
    // Only write permission is left to refuse here, as with mode 0664. OwnersOwn lets that pass
    // for ZARN_TRUST_ANY_OWNER, so the flag asks for it separately.
    if (!OwnersOwn(got, owner, shared) || ((flags & ZARN_TRUST_OWNER_WRITE_ONLY) && OthersMayWrite(got))) {
        ZARN_ERR_FROM(at, ZARN_E_OPEN);
        errno = EACCES;
        return -1;
    }
    if (!Blocking(fd.get())) {
        const int err = errno;
        ZARN_ERR_FROM(at, ZARN_E_OPEN);
        errno = err;
        return -1;
    }
    if (st) *st = got;
    return fd.release();
}

ssize_t ReadTrusted(const char *path, uid_t owner, unsigned flags, char *buf, size_t size, zarn::SrcLoc at)
{
    if (!path || !buf || size == 0) {
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    // Emptied before the open, so that each later failure leaves an empty string.
    buf[0] = '\0';
    struct stat st{};
    UniqueFd fd(OpenTrusted(path, owner, flags, &st, at));
    if (!fd) return -1;
    const size_t max = size - 1;
    // One byte is kept for the terminator: size 16 takes 15 bytes, and a 16-byte file is refused
    // unread.
    if (st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) > max) {
        ZARN_ERR_FROM(at, ZARN_E_BUFFER_SMALL);
        errno = EFBIG;
        return -1;
    }
    size_t got = 0;
    for (;;) {
        // One byte past the bound tells a file that grew from one that fits.
        char probe;
        char *into = got < max ? buf + got : &probe;
        const ssize_t n = ::read(fd.get(), into, got < max ? max - got : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            buf[0] = '\0';
            ZARN_ERR_FROM(at, ZARN_E_READ);
            errno = err;
            return -1;
        }
        if (n == 0) break;
        // The buffer was full and the probe still got a byte, so the file grew after its fstat.
        if (got == max) {
            buf[0] = '\0';
            ZARN_ERR_FROM(at, ZARN_E_BUFFER_SMALL);
            errno = EFBIG;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

} // namespace zarn::trust
