// Directory creation against a directory swapped for a link between the
// mkdir and the setting of its owner and mode, as another user with write
// access to the parent could do. The swap is made at that very moment: this
// program's mkdir forwards to the kernel and then runs the armed swap.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

// Runs once, after the next successful mkdir of exactly that path.
std::string g_swap_path;
std::function<void()> g_swap;

} // namespace

extern "C" int mkdir(const char *path, mode_t mode) noexcept
{
    const int rc = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
    if (rc == 0 && g_swap && g_swap_path == path) {
        auto swap = std::move(g_swap);
        g_swap = nullptr;
        swap();
    }
    return rc;
}

namespace {

using zarn::test::TempDir;

struct stat StatOf(const std::string &p)
{
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(FSMkdirP, OwnerAndModeNeverFollowALinkSwappedIn)
{
    TempDir dir;
    const std::string victim = dir.Path("victim"), made = dir.Path("made"), moved = dir.Path("moved");
    ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
    ASSERT_EQ(::chown(victim.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
    for (const bool last : {true, false}) {
        const std::string path = last ? made : made + "/sub";
        g_swap_path = made;
        g_swap = [&] {
            ASSERT_EQ(std::rename(made.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(victim.c_str(), made.c_str()), 0);
        };
        const char *at = nullptr;
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNFSMkdirP(path.c_str(), &at, 0, 4321, 4321, 0700), -1) << path;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x3c00);
        EXPECT_EQ(at, path.c_str() + made.size()) << path;
        EXPECT_FALSE(g_swap) << "the swap did not run";
        const struct stat v = StatOf(victim);
        EXPECT_EQ(v.st_uid, 0u);
        EXPECT_EQ(v.st_gid, 0u);
        EXPECT_EQ(v.st_mode & 07777, 0755u);
        struct stat sub{};
        EXPECT_NE(::lstat((victim + "/sub").c_str(), &sub), 0) << "nothing is made through the link";
        ASSERT_EQ(::unlink(made.c_str()), 0);
        ASSERT_EQ(::rmdir(moved.c_str()), 0);
    }
    // Without a swap the same call sets both on the directories it makes.
    const std::string path = made + "/sub";
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), nullptr, 0, 4321, 4321, 0700), 0);
    for (const std::string &p : {made, path}) {
        const struct stat st = StatOf(p);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        EXPECT_EQ(st.st_uid, 4321u) << p;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
}

} // namespace
