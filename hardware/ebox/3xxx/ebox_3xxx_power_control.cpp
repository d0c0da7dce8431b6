#include "ebox/ebox_internal.h"

extern "C" int Ebox3xxxPowerControl(EboxHandle *h, int on)
{
    int answer = 0;
    if (!zarn::ebox::Begin3xxx(h, 0, 1, &answer)) return answer;
    if (!h->IsPowerOn) {
        ZARN_LOG("IsPowerOn is not implemented");
        return 0;
    }
    const int now = h->IsPowerOn(h, nullptr);
    if (now < 0 || now == (on ? 1 : 0)) return 0;
    zarn::ebox::HostLock lock(h);
    if (!lock.held()) {
        ZARN_LOG("Wait fail");
        return 0;
    }
    int ok = 0;
    // The pulse is the whole state word: every other output is 0 after it.
    if (zarn::ebox::Put(h, 0x40u)) {
        zarn::hw::Sleep(on ? std::chrono::microseconds(5000) : std::chrono::seconds(7));
        // A pulse left on would switch the unit again: the end is tried twice.
        if (zarn::ebox::Put(h, 0) || zarn::ebox::Put(h, 0))
            ok = 1;
        else
            ZARN_ERR(ZARN_E_EXTERNAL);
    }
    if (!lock.Release()) ZARN_LOG("Signal fail");
    return ok;
}
