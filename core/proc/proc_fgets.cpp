/*
 * Reads a line like fgets but tries up to three times when a signal interrupts the read, leaving
 * the caller's errno as it was.
 */
#include <cerrno>

#include "core_internal.h"

extern "C" char *ZARNLIBCProcFgets(char *buf, int size, FILE *stream)
{
    if (!buf || !stream || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    const int saved = errno;
    char *r = nullptr;
    for (int i = 0; i < 3; ++i) {
        // End of file does not set errno, so an old EINTR would look like an interruption.
        errno = 0;
        r = fgets(buf, size, stream);
        if (r || errno != EINTR) break;
        // The error flag would otherwise stay set on the stream after a retry that succeeds.
        clearerr(stream);
    }
    errno = saved;
    return r;
}
