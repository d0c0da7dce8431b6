// Runs a test body in a forked child with private mounts (a tmpfs on /run
// with the lock directory, and a tmpfs on /tmp), so real mounts and lock files stay off the host.
#ifndef ZARN_TEST_PRIVATE_NS_H
#define ZARN_TEST_PRIVATE_NS_H

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/private_mounts.h"

namespace zarn::test {

inline void InPrivateMounts(const std::function<void()> &body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!EnterPrivateMounts({.tmp = true, .run = true, .keep = {}})) _exit(77);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "see the child's failures above";
}

} // namespace zarn::test

#endif
