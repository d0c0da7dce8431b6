/*
 * Hands out a text whole or not at all.
 */
#include <cstring>

#include "zarn/error.h"
#include "zarn/serial_text.h"

int zarn::SerialTextDeliver(const char *text, char *buffer, int size, SrcLoc at)
{
    const size_t n = std::strlen(text);
    // The NUL needs its byte: with size 8, 7 characters fit, while 8 zero the buffer and return
    // -1.
    if (n < static_cast<size_t>(size)) {
        std::memcpy(buffer, text, n + 1);
        return 0;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
    return -1;
}
