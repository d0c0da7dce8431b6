#include "updater_seams.h"

#include <time.h>

#include <cerrno>

// Absent on the appliance: no stand-in answers there.
extern "C" void ZarnBoardSettle(unsigned long long usec) __attribute__((weak));

void UPDTSettle(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long long>(pause.count());
    if (ZarnBoardSettle) {
        ZarnBoardSettle(usec);
        return;
    }
    struct timespec left{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
