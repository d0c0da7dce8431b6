/*
 * Replaces the first occurrence of a string, in place or into dst: 1 when replaced, 0 when not
 * found, -1 on error. On 0 nothing is written to dst.
 */
#include <cstdint>
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCStrReplace(char *src, const char *from, const char *to, char *dst, int len)
{
    if (!src || !from || !to) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const size_t slen = std::strlen(src), flen = std::strlen(from), tlen = std::strlen(to);
    // The room is checked whether or not the text occurs.
    const int64_t need = static_cast<int64_t>(slen) + 1 + static_cast<int64_t>(tlen) - static_cast<int64_t>(flen);
    // Replacing "b" by "xyz" in "abc" needs 3 + 1 + 3 - 1 = 6 bytes.
    if (need > len) {
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        return -1;
    }
    char *at = std::strstr(src, from);
    if (!at) return 0;
    const size_t before = static_cast<size_t>(at - src);
    const size_t behind = slen - before - flen;
    if (!dst || dst == src) {
        // The tail moves first, with its terminator; writing a longer replacement before that
        // would overwrite it.
        std::memmove(at + tlen, at + flen, behind + 1);
        std::memcpy(at, to, tlen);
    } else {
        std::memmove(dst, src, before);
        std::memmove(dst + before + tlen, at + flen, behind + 1);
        std::memcpy(dst + before, to, tlen);
    }
    return 1;
}
