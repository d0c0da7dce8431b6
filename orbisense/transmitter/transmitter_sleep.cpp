#include <cerrno>
#include <ctime>

#include "debug_dat_transmitter.h"
#include "transmitter_seams.h"

namespace {

// The whole pause unless SIGTERM came, so that the daemon stops at once;
// other signals (the worker's SIGIO of a done record) do not cut it short.
void PauseUnlessStopped(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long long>(pause.count());
    timespec left{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        if (DebugDatTransmitterDaemon::stopFlag.load()) return;
}

constinit zarn::SleepSlot g_sleep{&PauseUnlessStopped};

} // namespace

void ZarnOrbisense::Transmitter::Sleep(std::chrono::microseconds pause) { g_sleep.Sleep(pause); }

ZarnOrbisense::Transmitter::SleepFn ZarnOrbisense::Transmitter::SleepSet(SleepFn fn) { return g_sleep.Set(fn); }
