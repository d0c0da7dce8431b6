#include <cstring>
#include <string_view>

#include "core_internal.h"

extern "C" int ZARNLIBCStrTrim(char *src, char *dst, const char *characters)
{
    if (!src) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    size_t len = std::strlen(src);
    if (dst && dst > src && dst <= src + len) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!dst) dst = src;
    std::string_view set = characters ? characters : " \t\n\r";
    std::string_view s(src, len);
    size_t b = s.find_first_not_of(set);
    if (b == std::string_view::npos) {
        dst[0] = '\0';
        return 0;
    }
    size_t e = s.find_last_not_of(set) + 1;
    std::memmove(dst, src + b, e - b);
    dst[e - b] = '\0';
    return static_cast<int>(e - b);
}
