/*
 * Changes where cksum's output goes by overwriting the shared path buffer; null restores the
 * default, and a refused path changes nothing.
 */
#include <cstdio>
#include <cstring>

#include "cksum_internal.h"
#include "hw_internal.h"

extern "C" int ZARNCksumToolOutputSet(const char *path)
{
    if (!path) path = zarn::cksum::kToolOutputDefault;
    if (!*path || std::strlen(path) >= zarn::cksum::kToolOutputMax) return ZARN_E_BAD_PARAM;
    std::snprintf(zarn::cksum::ToolOutputPath(), zarn::cksum::kToolOutputMax, "%s", path);
    return 0;
}
