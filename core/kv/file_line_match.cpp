/*
 * Tests whether a line starts with, ends with or contains a pattern, as the flags choose. Comment
 * lines do not match, and with ZARN_LINE_MATCH_NOCASE both texts are upper-cased first; a failure
 * there counts as no match.
 */
#include <cstring>
#include <string>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

// The upper-cased text in a buffer sized for it (it may be longer).
bool Upper(const char *s, std::string &out)
{
    // The first call, without a buffer, just measures the result; upper-casing can change the byte
    // length, so the size of s would not do.
    int n = ZARNLIBCUnicodeUtf8StrUpper(s, nullptr, 0);
    if (n < 0) return false;
    // The extra byte is for the terminator: the result must be shorter than the buffer, or it is
    // left empty.
    out.assign(static_cast<size_t>(n) + 1, '\0');
    if (ZARNLIBCUnicodeUtf8StrUpper(s, out.data(), n + 1) != n) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

} // namespace

namespace {

int Body(const char *line, const char *pattern, int flags)
{
    if (!line || !pattern || flags < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    if (zarn::kv::IsComment(line)) return 0;
    std::string l = line, p = pattern;
    if (flags & ZARN_LINE_MATCH_NOCASE) {
        if (!Upper(line, l) || !Upper(pattern, p)) return 0;
    }
    std::string_view lv(l);
    // The prefix flag is tested first and wins when both are set. A line shorter than the pattern
    // yields a shorter piece, which compares unequal.
    if (flags & ZARN_LINE_MATCH_PREFIX) return lv.substr(0, p.size()) == p ? 1 : 0;
    if (flags & ZARN_LINE_MATCH_SUFFIX) {
        const size_t nl = lv.rfind('\n');
        // The line break is cut off first, so "abc\n" ends with "bc".
        if (nl != std::string_view::npos) lv = lv.substr(0, nl);
        return lv.size() >= p.size() && lv.substr(lv.size() - p.size()) == p ? 1 : 0;
    }
    return lv.find(p) != std::string_view::npos ? 1 : 0;
}

} // namespace

extern "C" int ZARNLIBCFileLineMatch(const char *line, const char *pattern, int flags)
{
    return ZARN_NO_THROW(0, [&] { return Body(line, pattern, flags); });
}
