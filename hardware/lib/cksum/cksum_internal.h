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
char *ToolOutputPath();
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

inline bool IsFieldChar(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\0'; }

// Walks the fields of one line: runs of characters other than blank, tab,
// newline and NUL, separated by blanks and tabs.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}

    // The next field, at most max characters of it (the rest starts the
    // next field); empty when the line has no more fields.
    std::string_view Next(std::size_t max);

    // The whole next field, or false when it is missing or longer than max:
    // a path is refused rather than cut.
    bool NextWhole(std::size_t max, std::string_view &field)
    {
        field = Next(std::string_view::npos);
        return !field.empty() && field.size() <= max;
    }

    bool NextNumber(std::int64_t &value) { return ParseNumber(Next(kNumberMax), value); }

    // A decimal number of at most kNumberMax characters, an optional sign
    // first and nothing else.
    static bool ParseNumber(std::string_view text, std::int64_t &value);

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
bool ParseEntryHead(Fields &f, Entry &e);

// Fields 4 and 5; text after them is ignored.
inline bool ParseEntryTail(Fields &f, Entry &e)
{
    return f.NextNumber(e.size_plus_offset) && f.NextNumber(e.sum);
}

// A trailer line: "#", optional blanks, "Zarncksum" and three totals.
bool ParseTrailer(std::string_view line, std::int64_t totals[3]);

// cksum's first output line must begin with the crc and size texts.
// 0, or ZARN_CKSUM_E_MISMATCH.
int CompareToolLine(std::string_view line, std::string_view crc, std::string_view size);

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
