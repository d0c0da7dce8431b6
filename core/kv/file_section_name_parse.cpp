/*
 * Reduces the shared HeaderClose search to 1 for a section header line and 0 otherwise.
 */
#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileSectionNameParse(const char *line, int length)
{
    return zarn::kv::HeaderClose(line, length) >= 0 ? 1 : 0;
}
