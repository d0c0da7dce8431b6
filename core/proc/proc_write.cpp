/*
 * Writes through Retried; a short count is returned as it is, and the rest is up to the caller.
 */
#include <unistd.h>

#include "core_internal.h"
#include "proc_internal.h"

extern "C" ssize_t ZARNLIBCProcWrite(int fd, const void *buf, size_t len)
{
    if (fd < 0 || !buf || len == 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return zarn::proc::Retried([&] { return write(fd, buf, len); });
}
