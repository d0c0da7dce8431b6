#include <cerrno>
#include <ctime>

#include <atomic>

#include "hw_seams.h"

namespace zarn::hw {
namespace {

void NanoSleep(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long long>(pause.count());
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // A pulse must last its whole time: a signal does not cut it short.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::atomic<SleepFn> g_sleep{nullptr};

} // namespace

void Sleep(std::chrono::microseconds pause)
{
    if (SleepFn fn = g_sleep.load()) fn(pause);
    else NanoSleep(pause);
}

SleepFn SleepSet(SleepFn fn) { return g_sleep.exchange(fn); }

} // namespace zarn::hw
