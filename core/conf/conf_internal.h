// The cache forms of the configuration flags. No locks: two threads asking
// first may both read the key and store the same answer.
#ifndef ZARN_CONF_INTERNAL_H
#define ZARN_CONF_INTERNAL_H

#include <cstring>

#include "zarn/conf.h"
#include "zarn/kv.h"
#include "zarn/owners.h"
#include "zarn/trusted_file.h"

namespace zarn::conf {

// Done flag plus value: the first call decides, even when the read fails.
struct DoneValue {
    int done = 0;
    int value = 0;
    template <typename F> int Get(F yes)
    {
        if (!done) {
            done = 1;
            if (yes()) value = 1;
        }
        return value;
    }
};

// -1 until known.
struct TriState {
    int value = -1;
    template <typename F> int Get(F yes)
    {
        if (value == 1 || value == 0) return value;
        value = yes() ? 1 : 0;
        return value;
    }
};

// The key's value, read into a buffer of N bytes, is exactly `want`.
template <int N> bool ValueIs(const char *key, const char *want)
{
    char buf[N] = {};
    return ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, key, buf, N, 0) > 0 && std::strcmp(buf, want) == 0;
}

// Marker files decide before the key; the key's answer leaves a marker.
// Returns the answer; `touchFailed` gets the marker that could not be made.
int MarkedAnswer(const char *yesMarker, const char *noMarker, const char *conf, const char *key,
                 const char **touchFailed);

} // namespace zarn::conf

#endif
