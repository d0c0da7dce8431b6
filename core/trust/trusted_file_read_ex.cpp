#include "trust_internal.h"

extern "C" ssize_t ZARNLIBCTrustedFileReadEx(const char *path, uid_t owner, unsigned flags, char *buf, size_t size)
{
    if (!path || !buf || size == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    struct stat st{};
    zarn::UniqueFd fd(ZARNLIBCTrustedFileOpenEx(path, owner, flags, &st));
    if (!fd) return -1;
    const size_t max = size - 1;
    if (st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) > max) {
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        errno = EFBIG;
        return -1;
    }
    size_t got = 0;
    for (;;) {
        // One byte past the bound tells a file that grew from one that fits.
        char probe;
        char *at = got < max ? buf + got : &probe;
        const ssize_t n = ::read(fd.get(), at, got < max ? max - got : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            buf[0] = '\0';
            ZARN_ERR(ZARN_E_READ);
            errno = err;
            return -1;
        }
        if (n == 0) break;
        if (got == max) {
            buf[0] = '\0';
            ZARN_ERR(ZARN_E_BUFFER_SMALL);
            errno = EFBIG;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}
