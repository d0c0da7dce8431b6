// The real pause behind the libraries' replaceable sleeps, and the slot
// that a test fills to take the pauses instead.
#ifndef ZARN_PAUSE_H
#define ZARN_PAUSE_H

#include <atomic>
#include <chrono>

namespace zarn {

// Sleeps the whole pause: a signal does not cut it short.
void SleepWhole(std::chrono::microseconds pause);

// One library's sleep: the function set last, else SleepWhole.
class SleepSlot {
public:
    using Fn = void (*)(std::chrono::microseconds pause);

    void Sleep(std::chrono::microseconds pause) const
    {
        if (Fn fn = fn_.load()) fn(pause);
        else SleepWhole(pause);
    }
    // Sets the function (null: the real sleep); the previous one.
    Fn Set(Fn fn) { return fn_.exchange(fn); }

private:
    std::atomic<Fn> fn_{nullptr};
};

} // namespace zarn

#endif
