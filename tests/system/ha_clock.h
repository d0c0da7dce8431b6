// The cluster library's pauses, counted instead of slept, in a test body:
// a poll of twenty minutes runs in the time its checks take. A scenario may
// act after each pause (the cluster changing while the library waits).
#ifndef ZARN_TEST_HA_CLOCK_H
#define ZARN_TEST_HA_CLOCK_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

#include "ha_seams.h"

namespace zarn::test {

class HaClock {
public:
    HaClock() : previous_(zarn::ha::SleepSet(&Pause)) { Current() = this; }
    ~HaClock()
    {
        zarn::ha::SleepSet(previous_);
        Current() = nullptr;
    }
    HaClock(const HaClock &) = delete;
    HaClock &operator=(const HaClock &) = delete;

    // The pauses asked for, in seconds, in order.
    std::vector<unsigned> pauses;
    // Runs after the n-th pause (1-based).
    std::function<void(std::size_t n)> after;

    unsigned Seconds() const { return std::accumulate(pauses.begin(), pauses.end(), 0u); }

private:
    static HaClock *&Current()
    {
        static HaClock *clock = nullptr;
        return clock;
    }
    static void Pause(std::chrono::microseconds pause)
    {
        HaClock *c = Current();
        c->pauses.push_back(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
        if (c->after) c->after(c->pauses.size());
    }
    zarn::ha::SleepFn previous_;
};

} // namespace zarn::test

#endif
