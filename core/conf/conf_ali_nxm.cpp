/*
 * Answers 1 only for an exact lower-case "yes" under ali_nxm, and keeps the first answer.
 */
#include "conf_internal.h"
#include "core_internal.h"

extern "C" int ZARNLIBCConfAliNxm(void)
{
    static zarn::conf::DoneValue cache;
    return cache.Get([] { return zarn::conf::ValueIs<16>("ali_nxm", "yes"); });
}
