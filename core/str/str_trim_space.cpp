/*
 * Trims a text with zarn::kv::Trim, in place or into dst, and returns the length kept.
 */
#include "core_internal.h"
#include "kv/kv_internal.h"
#include "str_internal.h"

extern "C" int ZARNLIBCStrTrimSpace(char *src, char *dst)
{
    if (!zarn::str::TrimArgsValid(src, dst)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return zarn::str::PutTrimmed(src, dst, zarn::kv::Trim(src));
}
