/*
 * Sleeps for the whole pause even when signals interrupt it: nanosleep leaves the remaining time
 * in left, and the loop sleeps on with that.
 */
#include "zarn/pause.h"

#include <cerrno>
#include <ctime>

void zarn::SleepWhole(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long long>(pause.count());
    struct timespec left;
    // 1500000 microseconds become 1 second and 500000000 nanoseconds.
    left.tv_sec = static_cast<time_t>(usec / 1000000);
    left.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
