/*
 * Switches the unit with a pulse on bit 4 of pin 20: 5 ms to turn it on, 7 seconds to turn it off.
 * The state is asked before the semaphore is taken, since Ebox9705IsPowerOn takes it for its own
 * reads.
 */
#include "ebox/ebox_internal.h"

extern "C" int Ebox9705PowerControl(EboxHandle *h, int on)
{
    int answer = 0;
    if (!zarn::ebox::Begin9705(h, 0, 1, &answer)) return answer;
    if (!h->IsPowerOn) {
        ZARN_ERR(ZARN_E_NOT_SUPPORTED);
        return 0;
    }
    const int now = h->IsPowerOn(h, nullptr);
    if (now < 0) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    // The same pulse serves both ways, so a unit already in the wanted state must not get one; the
    // answer is 0.
    if (now == (on ? 1 : 0)) return 0;
    unsigned int sel = 0;
    if (!zarn::ebox::Selector9705(h, 20, &sel)) return 0;
    zarn::ebox::HostLock lock(h);
    if (!lock.held()) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return 0;
    }
    int ok = 0;
    // The word is not built from a read: pin 20's other outputs go to 0 with the pulse.
    if (!zarn::ebox::Put(h, sel | 0x10u)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
    } else {
        zarn::hw::Sleep(on ? std::chrono::microseconds(5000) : std::chrono::seconds(7));
        // A pulse left on would switch the unit again: the end is tried twice.
        if (zarn::ebox::Put(h, sel) || zarn::ebox::Put(h, sel))
            ok = 1;
        else
            ZARN_ERR(ZARN_E_EXTERNAL);
    }
    if (!lock.Release()) ZARN_ERR(ZARN_E_EXTERNAL);
    return ok;
}
