// The real pause behind the libraries' replaceable sleeps, and the slot
// that a test fills to take the pauses instead.
#ifndef ZARN_PAUSE_H
#define ZARN_PAUSE_H

#include <atomic>
#include <chrono>

namespace zarn {

// Sleeps the whole pause: a signal does not cut it short.
void SleepWhole(std::chrono::microseconds pause);

// One library's sleep: the function set last, else the library's own
// pause, else SleepWhole.
class SleepSlot {
public:
    using Fn = void (*)(std::chrono::microseconds pause);

    constexpr SleepSlot() = default;
    // real: the pause of a library whose pauses may end early (a daemon that
    // must stop at once).
    constexpr explicit SleepSlot(Fn real) : real_(real) {}

    void Sleep(std::chrono::microseconds pause) const
    {
        if (Fn fn = fn_.load()) fn(pause);
        else if (real_) real_(pause);
        else SleepWhole(pause);
    }
    // Sets the function (null: the real sleep); the previous one.
    Fn Set(Fn fn) { return fn_.exchange(fn); }

private:
    std::atomic<Fn> fn_{nullptr};
    Fn real_ = nullptr;
};

} // namespace zarn

#endif
