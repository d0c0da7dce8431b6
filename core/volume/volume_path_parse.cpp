/*
 * Splits a volume path into location type and number by trying a table of prefixes in order,
 * giving 1 if recognised, 0 if not and -1 for null arguments.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "volume_internal.h"

namespace {

struct Prefix {
    const char *text;
    int type;
    bool digits; // only digits up to the end or a '/'
};

// Longer prefixes first: "/volume" would also match all the others.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", ZARN_VOL_LOC_EUNIT, true},         {"/volumeUSB", ZARN_VOL_LOC_USB, false},
    {"/volumeSATA", ZARN_VOL_LOC_ESATA, false},     {"/volumeGluster", ZARN_VOL_LOC_GLUSTER, false},
    {"/volume", ZARN_VOL_LOC_INTERNAL, true},
};

// An empty rest passes too, so "/volume" alone parses as internal volume 0.
bool DigitsToSlash(const char *p)
{
    for (; *p && *p != '/'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int Number(const char *p)
{
    long v = std::strtol(p, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

extern "C" int ZARNVolumePathParse(const char *path, VolumePath *out)
{
    if (!path || !out) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    for (const Prefix &p : kPrefixes) {
        size_t n = std::strlen(p.text);
        if (std::strncmp(path, p.text, n) != 0) continue;
        // Ending the search loses nothing: a bad tail after "/volumeX" could not pass as "/volume"
        // either, since X is no digit.
        if (p.digits && !DigitsToSlash(path + n)) break;
        out->number = Number(path + n);
        out->type = p.type;
        return 1;
    }
    ZARN_LOG_AT(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
}
