/*
 * Exercises the owning wrappers and the scope guard against handles whose release can be observed.
 * Plain numbers show the order of frees through one shared record, so the tests using them clear
 * it first. Real descriptors, streams, a child process and a growing list then show that a release
 * reaches the system and that its result comes back. The guard tests count how often the action
 * has run after its scope has ended.
 */
#include <fcntl.h>
#include <sys/wait.h>

#include <vector>

#include <gtest/gtest.h>

#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

// Handles that are plain numbers, with a record of what the owner freed.
struct CountedTraits {
    using Handle = int;
    // Static, so it outlives each owner and carries over between tests; without the clear at the
    // start, an earlier test's frees would fail the comparisons.
    static inline std::vector<int> freed;
    // Zero means empty here, so the tests number their handles from 1.
    static constexpr int Invalid() noexcept { return 0; }
    static void Free(int h) noexcept { freed.push_back(h); }
};
using UniqueCounted = zarn::Unique<CountedTraits>;

TEST(Owners, OutParamFreesTheOldHandleFirstAndOwnsWhatAFailedCallStored)
{
    CountedTraits::freed.clear();
    UniqueCounted owner(1);
    const auto storesAndFails = [](int *out) {
        EXPECT_EQ(*out, 0) << "the callee starts from the empty value";
        EXPECT_EQ(CountedTraits::freed, std::vector<int>{1}) << "the old handle is gone before the call";
        *out = 2;
        return -1;
    };
    EXPECT_EQ(storesAndFails(zarn::OutParam(owner)), -1);
    // The callee returned -1 but had stored 2, and the owner keeps it. The reset then frees it,
    // taking the record from {1} to {1, 2}.
    EXPECT_EQ(owner.get(), 2);
    owner.reset();
    EXPECT_EQ(CountedTraits::freed, (std::vector<int>{1, 2}));
}

TEST(Owners, InOutParamStartsFromTheHeldHandleAndFreesNothingItself)
{
    CountedTraits::freed.clear();
    UniqueCounted owner(3);
    // A callee that moves the object: it frees the old one and stores the new.
    const auto moves = [](int *inout) {
        EXPECT_EQ(*inout, 3);
        CountedTraits::Free(*inout);
        *inout = 4;
    };
    moves(zarn::InOutParam(owner));
    EXPECT_EQ(owner.get(), 4);
    const auto reads = [](int *inout) { EXPECT_EQ(*inout, 4); };
    reads(zarn::InOutParam(owner));
    EXPECT_EQ(owner.get(), 4);
    EXPECT_EQ(CountedTraits::freed, std::vector<int>{3}) << "only the callee freed";
}

TEST(Owners, CloseReportsTheReleaseResultAndEmptiesTheOwner)
{
    zarn::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Kept aside because close() empties the owner, and the number is needed to ask the kernel
    // about it afterwards.
    const int raw = fd.get();
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_EQ(fd.close(), 0) << "closing an empty owner is a no-op";

    // fclose of a full device fails on the flush: the writer hears of it.
    zarn::UniqueFile full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    std::fputs("x", full.get());
    EXPECT_NE(full.close(), 0);
}

TEST(Owners, PopenCloseReturnsTheWaitStatus)
{
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 7"), nullptr};
    zarn::UniquePopen p(ZARNLIBCPopenArgv("/bin/sh", "r", argv));
    ASSERT_TRUE(p);
    // This is a raw wait status, not the exit code, so it must be decoded before comparing with 7.
    const int st = p.close();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

TEST(Owners, ListFunctionsMayMoveTheOwnedList)
{
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(64));
    ASSERT_TRUE(list);
    // Enough pushes to outgrow the first block several times.
    for (int i = 0; i < 200; ++i) ASSERT_GE(ZARNLIBCSzListPush(zarn::InOutParam(list), "a longer item to fill the block"), 0);
    EXPECT_EQ(list->count, 200);
    // The sanitizer build proves the moved block is the one freed.
}

TEST(Owners, MoveTransfersOwnershipOnce)
{
    zarn::UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int raw = a.get();
    zarn::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    // Assigning an empty owner must release what b held; fcntl fails on the old number as proof.
    b = zarn::UniqueFd();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(Cleanup, RunsAtScopeEndUnlessCancelledAndInvokesOnce)
{
    int runs = 0;
    {
        zarn::Cleanup c = [&] { ++runs; };
    }
    EXPECT_EQ(runs, 1);
    {
        zarn::Cleanup c = [&] { ++runs; };
        std::move(c).Cancel();
    }
    EXPECT_EQ(runs, 1);
    {
        zarn::Cleanup c = [&] { ++runs; };
        std::move(c).Invoke();
        // The second Invoke and the scope end must both add nothing: runs goes from 1 to 2, not to
        // 3 or 4.
        std::move(c).Invoke();
    }
    EXPECT_EQ(runs, 2);
}

} // namespace
