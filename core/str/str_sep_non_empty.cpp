/*
 * Cuts the next non-empty piece from the text at the cursor, writing terminators into that text.
 */
#include <cstring>

#include "core_internal.h"

extern "C" char *ZARNLIBCStrSepNonEmpty(char **cursor, const char *separators)
{
    if (!cursor || !*cursor || !separators) return nullptr;
    char *tok;
    do {
        tok = ::strsep(cursor, separators);
    } while (tok && *tok == '\0');
    return tok;
}
