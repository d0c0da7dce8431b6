/*
 * Writes an optional section line, then each live pair in slot order; a null hash writes no pairs
 * and still succeeds.
 */
#include <cstdio>

#include "core_internal.h"

extern "C" int ZARNLIBCSzHashWriteFile(FILE *stream, const char *section, const SzHash *hash, const char *format)
{
    if (!format) format = "%s=%s\n";
    // The format goes to fprintf with two string arguments, so it is checked before anything is
    // written.
    if (!stream || !ZARNLIBCFileCheckFormat(format)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (section && std::fprintf(stream, "[%s]\n", section) < 0) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    for (int i = 0; hash && i < hash->nslots; ++i) {
        const SzHashSlot &s = hash->slot[i];
        if (s.key && std::fprintf(stream, format, s.key, s.value) < 0) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
    }
    return 0;
}
