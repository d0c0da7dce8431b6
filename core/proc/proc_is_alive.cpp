/*
 * Answers 1 when ZARNLIBCProcPs finds a match; its failure, -1, gives 0.
 */
#include "core_internal.h"

extern "C" int ZARNLIBCProcIsAlive(const char *name)
{
    if (!name) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    return ZARNLIBCProcPs(name, nullptr, 0) > 0 ? 1 : 0;
}
