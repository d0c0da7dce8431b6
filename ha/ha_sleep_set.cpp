#include <cerrno>
#include <ctime>

#include <atomic>

#include "ha_seams.h"

namespace zarn::ha {
namespace {

void RealSleep(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long long>(pause.count());
    struct timespec left;
    left.tv_sec = static_cast<time_t>(usec / 1000000);
    left.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // A signal does not cut the pause short: it is taken whole.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::atomic<SleepFn> g_sleep{nullptr};

} // namespace

void Sleep(std::chrono::microseconds pause)
{
    if (SleepFn fn = g_sleep.load()) fn(pause);
    else RealSleep(pause);
}

SleepFn SleepSet(SleepFn fn) { return g_sleep.exchange(fn); }

} // namespace zarn::ha
