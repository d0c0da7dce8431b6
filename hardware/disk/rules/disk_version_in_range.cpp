/*
 * Tests a build number against a comma-separated list of inclusive ranges, stopping at the first
 * that holds. With "100-200,300-$", build 350 fails the first range and passes the open one, while
 * 250 fails both.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/disk_internal.h"
#include "zarn/no_throw.h"

namespace {

bool InRange(unsigned build, const std::string &item, bool last)
{
    int a = 0, b = 0;
    if (std::sscanf(item.c_str(), "%d-%d", &a, &b) == 2)
        return static_cast<unsigned>(a) <= build && build <= static_cast<unsigned>(b);
    // An open end is accepted only in the last item; elsewhere it matches nothing.
    if (!last) return false;
    char c = 0;
    // "A-$": A and every later build.
    if (std::sscanf(item.c_str(), "%d-%c", &a, &c) == 2 && c == '$') return build >= static_cast<unsigned>(a);
    return false;
}

int Body(unsigned int build, const char *list)
{
    if (!list) return 0;
    const char *p = list;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        const std::string item = comma ? std::string(p, comma) : std::string(p);
        if (InRange(build, item, comma == nullptr)) return 1;
        if (!comma) return 0;
        p = comma + 1;
    }
}

} // namespace

extern "C" int DiskVersionInRange(unsigned int build, const char *list)
{
    // Building the item strings can throw; 0 is the answer for that case.
    return ZARN_NO_THROW(0, [&] { return Body(build, list); });
}
