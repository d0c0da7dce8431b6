// Shared pieces of the lock functions.
#ifndef ZARN_LOCK_INTERNAL_H
#define ZARN_LOCK_INTERNAL_H

namespace zarn::lock {
// Runs try_once in rounds 50 ms apart for `timeout` seconds (-1 for ever;
// 0 or another negative value: one try). Stops early when try_once returns
// anything but 0 (1 success, -1 give up at once).
template <typename F> int Rounds(int timeout, F try_once);
void Sleep50ms();
} // namespace zarn::lock

#include <time.h>

namespace zarn::lock {
inline void Sleep50ms()
{
    timespec ts{0, 50 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

template <typename F> int Rounds(int timeout, F try_once)
{
    long limit = timeout > 0 ? static_cast<long>(timeout) * 100 : 0;
    for (long counter = 0;; counter += 5) {
        int r = try_once();
        if (r != 0) return r;
        if (timeout != -1 && counter + 5 > limit) return 0;
        Sleep50ms();
    }
}
} // namespace zarn::lock

#endif
