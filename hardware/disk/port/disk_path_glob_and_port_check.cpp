/*
 * Expands each glob pattern and pushes the base names of the matches whose port type is wanted.
 * The names go onto a list the caller has already allocated, and names pushed before a failure
 * remain on it.
 */
#include <glob.h>

#include <cstring>

#include "disk/port/port_internal.h"

extern "C" int ZARNDiskPathGlobAndPortCheck(SzList *patterns, const int *types, int count, SzList **result)
{
    // Types and count go together: a list needs a positive count, and null needs 0.
    if ((types && count <= 0) || (!types && count != 0) || !result || !*result || !patterns) {
        ZARN_LOG("Bad parameter");
        return -1;
    }
    for (int i = 0; i < patterns->count; ++i) {
        const char *pattern = ZARNLIBCSzListGet(patterns, i);
        glob_t g{};
        // Runs at the end of each pass, including the continue below.
        zarn::Cleanup free_glob = [&] { globfree(&g); };
        const int rc = glob(pattern, 0, nullptr, &g);
        // A pattern without matches is normal, not an error.
        if (rc == GLOB_NOMATCH) continue;
        if (rc == GLOB_NOSPACE) {
            ZARN_LOG("out of memory to alloc glob function when looking for:%s", pattern);
            return -1;
        }
        if (rc == GLOB_ABORTED) {
            ZARN_LOG("read error :%s", pattern);
            return -1;
        }
        if (rc != 0) return -1;
        for (size_t j = 0; j < g.gl_pathc; ++j) {
            const char *slash = std::strrchr(g.gl_pathv[j], '/');
            if (!slash) continue;
            const char *name = slash + 1;
            const int type = DiskPortTypeGet(name);
            bool wanted = false;
            if (types) {
                for (int t = 0; t < count && !wanted; ++t) wanted = types[t] == type;
            } else {
                // Without a type list, all but blocked ports are taken.
                wanted = type != DISK_PORT_BLOCKED;
            }
            if (wanted && ZARNLIBCSzListPush(result, name) < 0) return -1;
        }
    }
    return 0;
}
