// The transmitter's pauses, recorded instead of slept, in a test body: a
// back-off of ten minutes or a poll of twenty runs in the time its checks
// take. A scenario may act after each pause (a fake clock moving on).
#ifndef ZARN_TEST_TRANSMITTER_PAUSES_H
#define ZARN_TEST_TRANSMITTER_PAUSES_H

#include <chrono>
#include <functional>
#include <vector>

#include "transmitter_seams.h"

namespace zarn::test {

class TransmitterPauses {
public:
    TransmitterPauses() : previous_(ZarnOrbisense::Transmitter::SleepSet(&Pause)) { Current() = this; }
    ~TransmitterPauses()
    {
        ZarnOrbisense::Transmitter::SleepSet(previous_);
        Current() = nullptr;
    }
    TransmitterPauses(const TransmitterPauses &) = delete;
    TransmitterPauses &operator=(const TransmitterPauses &) = delete;

    // The pauses asked for, as whole seconds, in order.
    std::vector<unsigned> seconds;
    // Runs after each pause with its seconds.
    std::function<void(unsigned seconds)> after;

private:
    static TransmitterPauses *&Current()
    {
        static TransmitterPauses *pauses = nullptr;
        return pauses;
    }
    static void Pause(std::chrono::microseconds pause)
    {
        TransmitterPauses *p = Current();
        const auto s = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        p->seconds.push_back(s);
        if (p->after) p->after(s);
    }
    ZarnOrbisense::Transmitter::SleepFn previous_;
};

} // namespace zarn::test

#endif
