// Waiting for an event a test caused: the verdict rests on the event, the
// limit only keeps a test that never sees it from hanging.
#ifndef ZARN_TEST_WAIT_H
#define ZARN_TEST_WAIT_H

#include <chrono>
#include <functional>

namespace zarn::test {

// Looks at event() until it holds or limit has passed, pausing between looks
// for 1 ms at first and at most 20 ms; whether it held (looked at once more
// at the limit, so a slow last look still counts).
bool WaitUntil(const std::function<bool()> &event, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace zarn::test

#endif
