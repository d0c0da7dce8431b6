// Runs a test body in a forked child with private mounts (a tmpfs on /run
// with the lock directory, and a tmpfs on /tmp), so real mounts and lock files stay off the host.
#ifndef ZARN_TEST_PRIVATE_NS_H
#define ZARN_TEST_PRIVATE_NS_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace zarn::test {

inline void InPrivateMounts(const std::function<void()> &body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount("zarnrun", "/run", "tmpfs", 0, "mode=0755") == 0 &&
                  mount("zarntmp", "/tmp", "tmpfs", 0, "mode=1777") == 0;
        if (!ok) _exit(77);
        unsetenv("TMPDIR"); // temporary directories go to the private /tmp
        mkdir("/run/zarnsdk", 0755);
        mkdir("/run/zarnsdk/lock", 0755);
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
