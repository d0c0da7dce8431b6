/*
 * Adds the sector's bytes modulo 256; null gives 0xff, which callers testing for zero take as a
 * mismatch.
 */
#include "smartctl/smart_internal.h"

extern "C" unsigned char AtaSectorChecksum(const unsigned char *sector)
{
    if (!sector) return 0xff;
    unsigned char sum = 0;
    for (int i = 0; i < zarn::smart::kSector; ++i) sum = static_cast<unsigned char>(sum + sector[i]);
    return sum;
}
