// The hook table walk, each hook in a child of its own, and the hooks'
// small tools.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/tempdir.h"
#include "updater_hook.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using zarn::test::ReadFile;

// Each hook notes its run in a file of the test's /tmp (a child's memory
// never reaches the parent).
constexpr const char kRuns[] = "/tmp/hook-runs";

// Appending keeps the order in which the hooks ran. 99 is a result that no test expects, so a note
// that could not be written shows up as a failure.
int Note(const char *name)
{
    FILE *f = std::fopen(kRuns, "a");
    if (!f) return 99;
    std::fprintf(f, "%s\n", name);
    std::fclose(f);
    return 0;
}
int HookA() { return Note("A"); }
int HookB() { return Note("B"); }
int HookFails() { return Note("F") == 0 ? -1 : 99; }
int HookSeven() { return Note("7") == 0 ? 7 : 99; }
// SIGKILL cannot be caught, so the return is not reached and the parent sees a death by signal.
int HookKilled()
{
    Note("K");
    ::raise(SIGKILL);
    return 0;
}

// Removes the file after reading it, so each call shows just the runs since the previous one.
std::string Runs()
{
    std::string r = ReadFile(kRuns);
    ::unlink(kRuns);
    return r;
}

class HookWalk : public ::testing::Test {
protected:
    void SetUp() override { ::unlink(kRuns); }
};

// A gate of 0 lets a row run for each of these builds. The gate 25000 includes that build itself,
// so HookB drops out at 25001. Build 0 is below the gate and runs both.
TEST_F(HookWalk, GateRunsRowsUpToItsBuild)
{
    // The row with a null function ends the table.
    const UPDTHookRow table[] = {{0, HookA, UPDT_HOOK_HARD}, {25000, HookB, UPDT_HOOK_HARD}, {0, nullptr, 0}};
    struct Case {
        uint32_t build;
        const char *runs;
    };
    for (const Case c : {Case{24999, "A\nB\n"}, Case{25000, "A\nB\n"}, Case{25001, "A\n"}, Case{0, "A\nB\n"}}) {
        EXPECT_EQ(UPDTHookTableWalk(table, 1, c.build), 0);
        EXPECT_EQ(Runs(), c.runs) << c.build;
    }
}

// The second argument tells the tables apart: 1 walks as the pre table, where a hard failure ends
// the walk and becomes its result, and 0 as the post table.
TEST_F(HookWalk, HardPreFailureStopsTheWalkSoftOneDoesNot)
{
    const UPDTHookRow hard[] = {{0, HookA, UPDT_HOOK_HARD}, {0, HookFails, UPDT_HOOK_HARD}, {0, HookB, UPDT_HOOK_HARD},
                                {0, nullptr, 0}};
    EXPECT_EQ(UPDTHookTableWalk(hard, 1, 7321), 255) << "the hook's -1 as an exit status";
    EXPECT_EQ(Runs(), "A\nF\n");
    const UPDTHookRow soft[] = {{0, HookSeven, UPDT_HOOK_SOFT}, {0, HookB, UPDT_HOOK_HARD}, {0, nullptr, 0}};
    EXPECT_EQ(UPDTHookTableWalk(soft, 1, 7321), 0);
    EXPECT_EQ(Runs(), "7\nB\n");
    // The post table goes on after any failure and reports none.
    EXPECT_EQ(UPDTHookTableWalk(hard, 0, 7321), 0);
    EXPECT_EQ(Runs(), "A\nF\nB\n");
}

// A signal leaves no exit code, so the result is -1 itself, unlike a hook that returns -1 and is
// seen as 255. A null hook is refused with the same value.
TEST_F(HookWalk, HookKilledBySignalFails)
{
    EXPECT_EQ(UPDTHookRunChild(HookKilled), -1);
    EXPECT_EQ(Runs(), "K\n");
    const UPDTHookRow table[] = {{0, HookKilled, UPDT_HOOK_HARD}, {0, HookB, UPDT_HOOK_HARD}, {0, nullptr, 0}};
    EXPECT_EQ(UPDTHookTableWalk(table, 1, 1), -1);
    EXPECT_EQ(Runs(), "K\n");
    EXPECT_EQ(UPDTHookRun(nullptr, 1), -1);
}

// HookA itself succeeds, but with SIGCHLD ignored its status is lost and the wait fails. An
// unknown result must not pass as success.
TEST_F(HookWalk, FailedWaitIsAFailure)
{
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    const int rc = UPDTHookRunChild(HookA);
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(rc, -1) << "a child reaped by the kernel has no status to show";
}

// Seven characters and the ending null fill the eight bytes exactly. An eighth character gives -1,
// so a shortened command is not mistaken for a whole one.
TEST(HookTools, CmdFormatHonoursItsSize)
{
    char buf[8];
    EXPECT_EQ(UPDTCmdFormat(buf, sizeof buf, "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(UPDTCmdFormat(buf, sizeof buf, "%s", "12345678"), -1);
    char big[600];
    const std::string long_text(520, 'x');
    EXPECT_EQ(UPDTCmdFormat(big, sizeof big, "%s", long_text.c_str()), 520) << "not cut at 512";
}

TEST(HookTools, PipeReadAllTakesTheWholeStream)
{
    // With the ending null, 1023 bytes of text need 1024 and 1024 need 1025, so the two sizes lie
    // on either side of that boundary.
    for (const size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(5000)}) {
        const std::string text(n, 'q');
        const std::string cmd = "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' q";
        zarn::UniquePopen p(ZARNLIBCPopen("/bin/sh", "r", "-c", cmd.c_str(), nullptr));
        ASSERT_TRUE(p);
        char *out = nullptr;
        const size_t size = UPDTPipeReadAll(p.get(), &out);
        zarn::UniqueMalloc<char> owned(out);
        // The size counts the ending null. An empty stream therefore gives 1, which leaves 0 free
        // to mean a refusal.
        EXPECT_EQ(size, n + 1) << n;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), text);
    }
    char dummy[] = "x";
    char *taken = dummy;
    EXPECT_EQ(UPDTPipeReadAll(stdin, &taken), 0u) << "the text pointer must be null";
    EXPECT_EQ(UPDTPipeReadAll(nullptr, &taken), 0u);
}

} // namespace
