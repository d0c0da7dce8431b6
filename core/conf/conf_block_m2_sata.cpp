/*
 * Answers from the blockm2sata key, with "yes" in any letter case, and reuses that answer
 * afterwards.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfBlockM2Sata(void)
{
    static zarn::conf::TriState cache;
    return cache.Get([] { return ZARNLIBCConfKeyIsYes("blockm2sata") == 1; });
}
