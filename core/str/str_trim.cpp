/*
 * Trims the characters of a set from both ends, in place or into dst, and returns the length kept:
 * " a b " gives "a b" and 3.
 */
#include <string_view>

#include "core_internal.h"
#include "str_internal.h"

extern "C" int ZARNLIBCStrTrim(char *src, char *dst, const char *characters)
{
    if (!zarn::str::TrimArgsValid(src, dst)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    const std::string_view set = characters ? characters : " \t\n\r";
    const std::string_view s(src);
    const size_t b = s.find_first_not_of(set);
    // A text of set characters alone becomes empty and returns 0.
    if (b == std::string_view::npos) return zarn::str::PutTrimmed(src, dst, s.substr(0, 0));
    return zarn::str::PutTrimmed(src, dst, s.substr(b, s.find_last_not_of(set) + 1 - b));
}
