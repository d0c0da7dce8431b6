#include <climits>
#include <cstdio>
#include <cstring>

#include "core_internal.h"

namespace {

// Decimal digits after optional blanks, ended by a blank or the end; the
// value must be a real pid: 1 to INT_MAX. Signs are refused: "-1" would
// reach every process through kill().
int ParsePid(const char *s)
{
    while (*s == ' ' || *s == '\t') ++s;
    if (*s < '0' || *s > '9') return 0;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > INT_MAX) return 0;
    }
    if (*s && !std::strchr(" \t\r\n", *s)) return 0;
    return v >= 1 ? static_cast<int>(v) : 0;
}

} // namespace

extern "C" int ZARNLIBCProcPidFileRead(const char *path)
{
    if (!path) return -1;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) return -1;
    char line[64];
    if (!std::fgets(line, sizeof line, f.get())) return 0;
    return ParsePid(line);
}
