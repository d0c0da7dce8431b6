#include <cerrno>
#include <ctime>

#include <atomic>

#include "ebox_internal.h"

namespace {

void NanoSleep(unsigned long usec)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // A pulse must last its whole time: a signal does not cut it short.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::atomic<EboxSleepFn> g_sleep{NanoSleep};

} // namespace

void zarn::ebox::Sleep(unsigned long usec) { g_sleep.load()(usec); }

extern "C" EboxSleepFn EboxSleepSet(EboxSleepFn fn) { return g_sleep.exchange(fn ? fn : NanoSleep); }
