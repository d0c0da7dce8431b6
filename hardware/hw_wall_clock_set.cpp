/*
 * Reads the wall clock through a replaceable function, with the kernel's clock as the default.
 */
#include <atomic>

#include "hw_seams.h"

namespace {
// Null: the kernel's clock.
constinit std::atomic<zarn::hw::WallClockFn> g_clock{nullptr};
} // namespace

int zarn::hw::WallClock(timespec *now)
{
    // One load serves both the test and the call, even if the function is replaced meanwhile.
    const WallClockFn fn = g_clock.load();
    return fn ? fn(now) : clock_gettime(CLOCK_REALTIME, now);
}

zarn::hw::WallClockFn zarn::hw::WallClockSet(WallClockFn fn) { return g_clock.exchange(fn); }
