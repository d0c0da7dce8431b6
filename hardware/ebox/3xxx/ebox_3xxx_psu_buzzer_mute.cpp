/*
 * Pulses bit 13 of the state word low, high and low again, 10 microseconds apart, under one hold
 * of the semaphore; a failed write gives 0.
 */
#include "ebox/3xxx/ebox_3xxx_internal.h"

extern "C" int Ebox3xxxPsuBuzzerMute(EboxHandle *h)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    return zarn::ebox::Set3xxx(h, [](EboxHandle *hh, unsigned int word) {
        const unsigned int quiet = word & ~0x2000u;
        if (!zarn::ebox::Put(hh, quiet)) return false;
        zarn::hw::Sleep(std::chrono::microseconds(10));
        if (!zarn::ebox::Put(hh, quiet | 0x2000u)) return false;
        zarn::hw::Sleep(std::chrono::microseconds(10));
        return zarn::ebox::Put(hh, quiet);
    });
}
