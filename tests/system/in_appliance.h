// Test code that runs inside an appliance: the library functions under test
// called directly, against the appliance's fixed paths, devices and
// namespaces, with the test's own assertions.
//
//     InAppliance(box, [] {
//         EXPECT_EQ(ZARNLIBCConfSupportRaid(), 1);
//     });
//
// The body runs in a process of its own: what it caches, mounts or locks
// goes with it, and each call starts from the test process as it is. It
// sees appliance paths only (use plain paths, not Appliance::Path).
#ifndef ZARN_TEST_IN_APPLIANCE_H
#define ZARN_TEST_IN_APPLIANCE_H

#include <chrono>
#include <functional>
#include <source_location>

#include "system/appliance.h"

namespace zarn::test {

// Runs body in a forked child inside app: its IPC, UTS, PID and mount
// namespaces and its root, cwd "/", with PATH, HOME and LANG as a program
// run there gets them. Assertions the body makes are reported
// in the calling test with their file and line, a fatal one as fatal (the
// caller may ASSERT_NO_FATAL_FAILURE on the call); a crash, a non-zero exit
// or the time limit is a fatal failure of the calling test, reported at the
// call. Inside the body, HasFailure() does not see the body's own failures.
void InAppliance(const Appliance &app, const std::function<void()> &body,
                 std::chrono::seconds timeout = std::chrono::seconds(120),
                 std::source_location where = std::source_location::current());

} // namespace zarn::test

#endif
