/*
 * Tells a unit's first chip by an EMID of exactly "0"; one that cannot be read gives 0, the same
 * answer as for a later chip.
 */
#include <cstring>

#include "ebox/ebox_internal.h"

extern "C" int EboxHostIsFirstChip(EboxHost *host)
{
    if (!host) return 0;
    char emid[32] = {};
    if (!EboxHostInfoDeviceEmidGet(&host->handle, emid, sizeof emid)) return 0;
    return std::strcmp(emid, "0") == 0 ? 1 : 0;
}
