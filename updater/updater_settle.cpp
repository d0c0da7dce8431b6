#include "updater_settle.h"

#include <time.h>

#include <cerrno>

// Defined only by a board stand-in (the appliance sandbox): the device it
// simulates settles at once and the stand-in logs the request.
extern "C" void ZarnBoardSettle(unsigned seconds) __attribute__((weak));

void UPDTSettle(unsigned seconds)
{
    if (ZarnBoardSettle) {
        ZarnBoardSettle(seconds);
        return;
    }
    struct timespec left{static_cast<time_t>(seconds), 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
