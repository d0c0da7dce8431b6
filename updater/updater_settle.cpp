#include "updater_seams.h"

#include "zarn/pause.h"

// Absent on the appliance: no stand-in answers there.
extern "C" void ZarnBoardSettle(unsigned long long usec) __attribute__((weak));

void UPDTSettle(std::chrono::microseconds pause)
{
    if (ZarnBoardSettle) ZarnBoardSettle(static_cast<unsigned long long>(pause.count()));
    else zarn::SleepWhole(pause);
}
