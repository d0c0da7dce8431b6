// The one way tests and the demo take a private mount namespace: their own
// /tmp (and, for tests that take lock files, /run), so that whatever they
// leave behind goes with them, even when they are killed.
#ifndef ZARN_TEST_PRIVATE_MOUNTS_H
#define ZARN_TEST_PRIVATE_MOUNTS_H

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

namespace zarn::test {

struct PrivateMounts {
    bool tmp = true;  // a fresh tmpfs on /tmp
    bool run = false; // a fresh tmpfs on /run with "/run/zarnsdk/lock"
    // Paths that must stay visible although they lie under /tmp (a checkout
    // or build tree there); empty means the project's own trees and the
    // current directory.
    std::vector<std::string> keep;
};

// Unshares the mount namespace of the calling process (single-threaded) and
// lays the private mounts over it. False, with errno, when it cannot.
bool EnterPrivateMounts(const PrivateMounts &how = {});

// Runs a test body in a forked child with private mounts (a tmpfs on /tmp
// and one on /run with the lock directory), so that real mounts and lock
// files stay off the host; its assertions are reported in the calling
// test. Skips the test where no private mount namespace can be had.
void InPrivateMounts(const std::function<void()> &body, std::chrono::seconds timeout = std::chrono::seconds(120),
                     std::source_location where = std::source_location::current());

// The top directories under /tmp that the project's trees and the current
// directory lie in ("/tmp/clone" for "/tmp/clone/build"), once each.
std::vector<std::string> TreesUnderTmp(const std::vector<std::string> &paths);

} // namespace zarn::test

#endif
