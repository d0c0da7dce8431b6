// The longer manifest line rules (cksum_internal.h), shared by the checker,
// the compare and the writer.
#include "cksum_internal.h"

namespace zarn::cksum {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

char *ToolOutputPath()
{
    // Filled once, on the first call; after that every caller gets the same writable array, so a
    // path written into it holds for later calls.
    static char *const path = [] {
        static char p[kToolOutputMax];
        std::memcpy(p, kToolOutputDefault, sizeof kToolOutputDefault);
        return p;
    }();
    return path;
}

std::string_view Fields::Next(std::size_t max)
{
    std::size_t i = 0;
    while (i < rest_.size() && IsBlank(rest_[i])) ++i;
    // The run ends at a separator or after max characters, and only what was taken is removed.
    // With max 15, a run of 20 characters gives 15 now and the other 5 on the next call.
    std::size_t start = i;
    while (i < rest_.size() && i - start < max && IsFieldChar(rest_[i])) ++i;
    std::string_view field = rest_.substr(start, i - start);
    rest_.remove_prefix(i);
    return field;
}

bool Fields::ParseNumber(std::string_view text, std::int64_t &value)
{
    if (text.empty() || text.size() > kNumberMax) return false;
    // strtoll needs a terminating NUL, which a view into the middle of a line does not have.
    std::string s(text);
    std::size_t digits = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // A sign with no digit after it is no number.
    if (digits == s.size()) return false;
    // strtoll would skip leading white space by itself; this loop refuses it, as well as trailing
    // text.
    for (std::size_t i = digits; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

bool ParseEntryHead(Fields &f, Entry &e)
{
    // The three views point into the line's own buffer, so that buffer must stay unchanged for as
    // long as the entry is used.
    e.crc = f.Next(kNumberMax);
    if (e.crc.empty()) return false;
    e.size = f.Next(kNumberMax);
    if (e.size.empty()) return false;
    return f.NextWhole(kPathFieldMax, e.path);
}

bool ParseTrailer(std::string_view line, std::int64_t totals[3])
{
    if (line.empty() || line[0] != '#') return false;
    Fields f(line.substr(1));
    if (f.Next(kNumberMax) != "Zarncksum") return false;
    // Totals read before a bad field stay written in the caller's array, so it is only meaningful
    // after true.
    for (int i = 0; i < 3; ++i)
        if (!f.NextNumber(totals[i])) return false;
    return true;
}

int CompareToolLine(std::string_view line, std::string_view crc, std::string_view size)
{
    if (line.empty() || line[0] == '\n') return ZARN_CKSUM_E_MISMATCH;
    Fields f(line);
    // The field is taken uncut: with a limit, a longer value could match on its first characters
    // alone.
    if (f.Next(std::string_view::npos) != crc) return ZARN_CKSUM_E_MISMATCH;
    if (f.Next(std::string_view::npos) != size) return ZARN_CKSUM_E_MISMATCH;
    return 0;
}

} // namespace zarn::cksum
