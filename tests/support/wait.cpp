/*
 * Polls a condition against a steady-clock deadline, with a pause that doubles from 1 ms up to a
 * cap of 20 ms.
 */
#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace zarn::test {

bool WaitUntil(const std::function<bool()> &event, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause(1);
    while (std::chrono::steady_clock::now() < end) {
        if (event()) return true;
        // The sleep asked for is never longer than the time left.
        std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        end - std::chrono::steady_clock::now())));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return event();
}

} // namespace zarn::test
