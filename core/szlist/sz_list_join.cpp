/*
 * Joins the items into the caller's buffer with the separator between them and returns the length
 * without the NUL.
 */
#include <cstdint>
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCSzListJoin(const SzList *list, const char *separator, char *buf, int buflen)
{
    if (!list || !separator || !buf || buflen <= 0) {
        ZARN_LOG("Parameter error");
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // The zero fill supplies the terminator, which the copies below leave out.
    std::memset(buf, 0, static_cast<size_t>(buflen));
    const size_t seplen = std::strlen(separator);
    int64_t total = 0;
    char *out = buf;
    for (int i = 0; i < list->count; ++i) {
        const size_t len = std::strlen(list->item[i]);
        const size_t sep = i > 0 ? seplen : 0;
        total += static_cast<int64_t>(len + sep);
        // Equality fails too, keeping a byte for the NUL: "a" and "bc" joined by "," total 4 and
        // need a buffer of 5. Items already copied stay in buf.
        if (total >= buflen) {
            ZARN_ERR(ZARN_E_JOIN_OVERFLOW);
            return -1;
        }
        std::memcpy(out, separator, sep);
        out += sep;
        std::memcpy(out, list->item[i], len);
        out += len;
    }
    return static_cast<int>(total);
}
