// Where the transmitter meets time and chance, so that its tests need not
// wait: the pauses of the daemon and of a transfer, the daemon's random
// draws and its clock.
#ifndef ZARN_ORBISENSE_TRANSMITTER_SEAMS_H
#define ZARN_ORBISENSE_TRANSMITTER_SEAMS_H

#include <chrono>
#include <functional>

#include "zarn/pause.h"

namespace ZarnOrbisense::Transmitter {

// Every pause of the daemon's loops, of the collection's poll and between
// failed transfers goes through Sleep.
using SleepFn = zarn::SleepSlot::Fn;
// Sleeps the whole pause unless SIGTERM came (other signals do not cut it
// short), or hands it to the function set last.
void Sleep(std::chrono::microseconds pause);
// Sets the function that takes the pauses (null: the real sleep); the
// previous one.
SleepFn SleepSet(SleepFn fn);

} // namespace ZarnOrbisense::Transmitter

// What the daemon's loops draw by and read the time from; tests replace them.
struct DaemonClock {
    std::function<unsigned()> random;
    std::function<std::chrono::steady_clock::time_point()> now;
    static DaemonClock Real();
};

#endif
