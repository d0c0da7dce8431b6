/*
 * Rebuilds the 3xxx output state word from reads of three pins, so that Set3xxx can change some
 * bits and write the others back as they were.
 */
#include <cstring>

#include "ebox/ebox_internal.h"

using zarn::ebox::Group;

extern "C" int Ebox3xxxAllInputInfoGet(EboxHandle *h, unsigned int *word)
{
    if (!h || !word) return 0;
    *word = 0;
    char unique[32] = {}, emid[32] = {};
    if (!EboxInfoKeyGet("Unique", h->info_path, unique, sizeof unique) ||
        !EboxInfoKeyGet("EMID", h->info_path, emid, sizeof emid))
        return 0;
    const zarn::ebox::Model *m = zarn::ebox::ModelById(unique, zarn::ebox::Family::F3xxx);
    const bool later = std::strcmp(emid, "0") != 0;
    // Later chips of the twelve-bay units show their outputs on pin 6.
    const int status_pin = m && zarn::ebox::In(m->group, {Group::G3F, Group::G3G, Group::G3H}) && later ? 6 : 3;
    unsigned int v = 0;
    // The reads here pass lock 0 because Set3xxx already holds the host's semaphore.
    if (!EboxGpioInfoGet(status_pin, h, &v, 0)) return 0;
    if (!h->IsPowerOn) {
        ZARN_LOG("IsPowerOn is not implemented");
        return 0;
    }
    int value = static_cast<int>(v);
    // A unit that is off or unknown gives 0, and Set3xxx then writes nothing.
    if (h->IsPowerOn(h, &value) != 1) return 0;
    // Only the disk LEDs come from the status pin.
    *word |= (v >> 2) & 0x1fu;
    if (!EboxGpioInfoGet(4, h, &v, 0)) return 0;
    // A reading of 0x18 on pin 4 gives 0x420, the fan code Ebox3xxxFanControl writes for level 1.
    if (v & 0x08) *word |= 1u << 5;
    if (v & 0x10) *word |= 1u << 10;
    if (!EboxGpioInfoGet(5, h, &v, 0)) return 0;
    if (v & 0x04) *word |= 1u << 11;
    if (v & 0x08) *word |= 1u << 12;
    if (v & 0x10) *word |= 1u << 15;
    return 1;
}
