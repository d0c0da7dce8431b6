// Where the transmitter meets time and chance, so that its tests need not
// wait: the pauses of the daemon and of a transfer, the daemon's random
// draws and its clock.
#ifndef ZARN_ORBISENSE_TRANSMITTER_SEAMS_H
#define ZARN_ORBISENSE_TRANSMITTER_SEAMS_H

#include <chrono>
#include <functional>

// A pause of the daemon's loops or between failed transfers.
using TransmitterPause = std::function<void(std::chrono::microseconds pause)>;

// What the daemon's loops wait and draw by; tests replace them.
struct DaemonClock {
    TransmitterPause sleep;
    std::function<unsigned()> random;
    std::function<std::chrono::steady_clock::time_point()> now;
    static DaemonClock Real();
};

#endif
