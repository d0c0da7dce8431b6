#include <cstring>

#include "core_internal.h"
#include "kv/kv_internal.h"

extern "C" int ZARNLIBCStrTrimSpace(char *src, char *dst)
{
    if (!src) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    size_t len = std::strlen(src);
    // A destination that overlaps the text behind its start would be overrun.
    if (dst && dst > src && dst <= src + len) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!dst) dst = src;
    std::string_view t = zarn::kv::Trim(std::string_view(src, len));
    std::memmove(dst, t.data(), t.size());
    dst[t.size()] = '\0';
    return static_cast<int>(t.size());
}
