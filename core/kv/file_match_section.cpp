/*
 * Decides whether a line is the header of one given section, comparing the name exactly, case
 * included, and allowing trailing blanks.
 */
#include <cstring>

#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileMatchSection(const char *line, int length, const char *section)
{
    if (!line || !section) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (length < 0) return 0;
    const size_t len = ::strnlen(line, static_cast<size_t>(length));
    const size_t sl = std::strlen(section);
    // The length test comes first and keeps the later reads inside the line. For "net" sl is 3, so
    // at least 5 bytes are needed and the closing bracket must be at index 4; "[net] x" passes
    // here but fails on the "x" below.
    if (len < sl + 2 || line[0] != '[' || std::memcmp(line + 1, section, sl) != 0 || line[sl + 1] != ']') return 0;
    for (size_t i = sl + 2; i < len; ++i)
        if (!zarn::kv::IsSpace(line[i])) return 0;
    return 1;
}
