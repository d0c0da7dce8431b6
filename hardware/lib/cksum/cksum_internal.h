// Manifest line syntax, shared by the checker, the compare and the writer.
#ifndef ZARN_CKSUM_INTERNAL_H
#define ZARN_CKSUM_INTERNAL_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zarn/cksum.h"
#include "zarn/owners.h"
#include "zarn/proc.h"

namespace zarn::cksum {

inline constexpr const char *kTool = "/usr/bin/cksum";
inline constexpr char kToolOutputDefault[] = "/tmp/cksum.tmp";
inline constexpr std::size_t kToolOutputMax = 4096;

// Where the check leaves cksum's output and the compare reads it: the
// default unless the program moved it (ZARNCksumToolOutputSet).
inline char *ToolOutputPath()
{
    static char *const path = [] {
        static char p[kToolOutputMax];
        std::memcpy(p, kToolOutputDefault, sizeof kToolOutputDefault);
        return p;
    }();
    return path;
}
inline constexpr std::size_t kLineBuf = 512;    // manifest and tool lines
inline constexpr std::size_t kPathBuf = 256;    // joined paths
inline constexpr std::size_t kNumberMax = 15;   // a 16th character starts the next field
inline constexpr std::size_t kPathFieldMax = 255;

// cksum on path, its output read from the stream. A path that starts with
// '-' must not read as an option.
inline UniquePopen StartTool(const char *path)
{
    char *const end = nullptr;
    if (path[0] == '-') return UniquePopen(ZARNLIBCPopen(kTool, "r", "-o", "3", "--", path, end));
    return UniquePopen(ZARNLIBCPopen(kTool, "r", "-o", "3", path, end));
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsFieldChar(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\0'; }

// Walks the fields of one line: runs of characters other than blank, tab,
// newline and NUL, separated by blanks and tabs.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}

    // The next field, at most max characters of it (the rest starts the
    // next field); empty when the line has no more fields.
    std::string_view Next(std::size_t max)
    {
        std::size_t i = 0;
        while (i < rest_.size() && IsBlank(rest_[i])) ++i;
        std::size_t start = i;
        while (i < rest_.size() && i - start < max && IsFieldChar(rest_[i])) ++i;
        std::string_view field = rest_.substr(start, i - start);
        rest_.remove_prefix(i);
        return field;
    }

    // The whole next field, or false when it is missing or longer than max:
    // a path is refused rather than cut.
    bool NextWhole(std::size_t max, std::string_view &field)
    {
        field = Next(std::string_view::npos);
        return !field.empty() && field.size() <= max;
    }

    bool NextNumber(std::int64_t &value) { return ParseNumber(Next(kNumberMax), value); }

    static bool ParseNumber(std::string_view text, std::int64_t &value)
    {
        if (text.empty() || text.size() > kNumberMax) return false;
        std::string s(text);
        std::size_t digits = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (digits == s.size()) return false;
        for (std::size_t i = digits; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno != 0 || *end != '\0') return false;
        value = v;
        return true;
    }

private:
    std::string_view rest_;
};

struct Entry {
    std::string_view crc;
    std::string_view size;
    std::string_view path;
    std::int64_t size_plus_offset = 0;
    std::int64_t sum = 0;
};

// Fields 1 to 3 of an entry line; false for a missing or overlong field.
inline bool ParseEntryHead(Fields &f, Entry &e)
{
    e.crc = f.Next(kNumberMax);
    if (e.crc.empty()) return false;
    e.size = f.Next(kNumberMax);
    if (e.size.empty()) return false;
    return f.NextWhole(kPathFieldMax, e.path);
}

// Fields 4 and 5; text after them is ignored.
inline bool ParseEntryTail(Fields &f, Entry &e)
{
    return f.NextNumber(e.size_plus_offset) && f.NextNumber(e.sum);
}

// A trailer line: "#", optional blanks, "Zarncksum" and three totals.
inline bool ParseTrailer(std::string_view line, std::int64_t totals[3])
{
    if (line.empty() || line[0] != '#') return false;
    Fields f(line.substr(1));
    if (f.Next(kNumberMax) != "Zarncksum") return false;
    for (int i = 0; i < 3; ++i)
        if (!f.NextNumber(totals[i])) return false;
    return true;
}

// cksum's first output line must begin with the crc and size texts.
inline int CompareToolLine(std::string_view line, std::string_view crc, std::string_view size)
{
    if (line.empty() || line[0] == '\n') return ZARN_CKSUM_E_MISMATCH;
    Fields f(line);
    if (f.Next(std::string_view::npos) != crc) return ZARN_CKSUM_E_MISMATCH;
    if (f.Next(std::string_view::npos) != size) return ZARN_CKSUM_E_MISMATCH;
    return 0;
}

// Whether a resolved path lies inside a resolved directory, comparing
// whole components: "/d" holds "/d/x" but not "/d2".
inline bool Contains(std::string_view dir, std::string_view path)
{
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > dir.size() + 1 && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

// Adds with a check: a total that does not fit can match nothing.
inline bool AddTotal(std::int64_t &total, std::int64_t v) { return !__builtin_add_overflow(total, v, &total); }

} // namespace zarn::cksum

#endif
