#include "updater_seams.h"

#include "zarn/pause.h"

namespace {
constinit zarn::SleepSlot g_sleep;
} // namespace

void UPDTSleep(std::chrono::microseconds pause) { g_sleep.Sleep(pause); }

UPDTSleepFn UPDTSleepSet(UPDTSleepFn fn) { return g_sleep.Set(fn); }

// Absent on the appliance: no stand-in answers there.
extern "C" void ZarnBoardSettle(unsigned long long usec) __attribute__((weak));

void UPDTSettle(std::chrono::microseconds pause)
{
    // A weak function that nothing defines has a null address, so calling it untested would crash.
    if (ZarnBoardSettle) ZarnBoardSettle(static_cast<unsigned long long>(pause.count()));
    else UPDTSleep(pause);
}
