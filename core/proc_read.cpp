/*
 * Reads once, tried again only after an interruption, three tries at most. A short count or 0 at
 * the end is returned as it is; errno is put back even on failure.
 */
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

extern "C" ssize_t ZARNLIBCProcRead(int fd, void *buf, size_t len)
{
    if (fd < 0 || !buf || len == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const int saved = errno;
    ssize_t r = -1;
    for (int i = 0; i < 3; ++i) {
        r = read(fd, buf, len);
        if (r >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return r;
}
