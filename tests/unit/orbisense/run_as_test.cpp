// The run-as guard in a forked child that starts as a web-API host does:
// real and saved ids 0, effective ids 1000.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "package_api.h"
#include "run_as.h"
#include "support/child.h"

namespace {

using zarn::test::InChild;

// Runs the IF_RUN_AS guard inside forked children, since user and group ids belong to the process
// and some cases give them up for good. BecomeHost sets the starting ids, Now reads them and Is
// compares them with what a step expects. A child's return value is its verdict: 0 for success, a
// distinct number for the step that failed, and -1 is expected where the guard must end the
// process. The children need to start as root. The last test is separate and maps reject reasons
// to error codes.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};

Ids Now()
{
    Ids i{};
    getresuid(&i.ruid, &i.euid, &i.suid);
    getresgid(&i.rgid, &i.egid, &i.sgid);
    return i;
}

bool Is(const Ids &i, uid_t euid, gid_t egid)
{
    // Real and saved ids must stay 0 throughout; the saved 0 is what allows the effective id to be
    // raised again.
    return i.ruid == 0 && i.suid == 0 && i.euid == euid && i.rgid == 0 && i.sgid == 0 && i.egid == egid;
}

// Groups go first: once the effective uid is 1000 the process has lost the right to take a group
// id it does not already hold.
bool BecomeHost() { return setresgid(0, 1000, 0) == 0 && setresuid(0, 1000, 0) == 0; }

// Drops a capability from the effective and permitted sets (the process
// stays root otherwise).
bool DropCapability(int cap)
{
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2]{};
    if (syscall(SYS_capget, &h, d) != 0) return false;
    // The sets are split into 32-bit words: CAP_SETGID, number 6, is bit 6 of word 0.
    d[cap / 32].effective &= ~(1u << (cap % 32));
    // The kernel refills the effective set from the permitted one when the effective uid returns
    // to 0, so clearing the effective bit alone would not last.
    d[cap / 32].permitted &= ~(1u << (cap % 32));
    d[cap / 32].inheritable &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &h, d) == 0;
}

TEST(RunAs, RaisesOnlyTheEffectiveIdsAndPutsThemBack)
{
    EXPECT_EQ(InChild([] {
                  if (!BecomeHost()) return 10;
                  if (!Is(Now(), 1000, 1000)) return 11;
                  bool ran = false;
                  IF_RUN_AS(0, 0)
                  {
                      ran = true;
                      if (!Is(Now(), 0, 0)) return 12;
                  }
                  else return 13;
                  // Catches a guard that runs neither its block nor the else branch.
                  if (!ran) return 14;
                  if (!Is(Now(), 1000, 1000)) return 15;
                  // Twice: the guard leaves nothing behind.
                  IF_RUN_AS(0, 0)
                  {
                      if (!Is(Now(), 0, 0)) return 16;
                  }
                  return Is(Now(), 1000, 1000) ? 0 : 17;
              }),
              0);
}

TEST(RunAs, AlreadyRootChangesNothing)
{
    EXPECT_EQ(InChild([] {
                  IF_RUN_AS(0, 0)
                  {
                      if (!Is(Now(), 0, 0)) return 1;
                      // Returning from inside the block is part of the case.
                      return 0;
                  }
                  return 2;
              }),
              0);
}

TEST(RunAs, FailedSwitchRunsTheFailureBlockWithTheIdsRestored)
{
    EXPECT_EQ(InChild([] {
                  // The group switch fails once the uid is raised.
                  if (setresgid(1000, 1000, 1000) != 0 || !DropCapability(CAP_SETGID)) return 10;
                  // The real and saved uid stay 0, so raising the uid works, while all three group
                  // ids are 1000 and the capability to change them is gone.
                  if (setresuid(0, 1000, 0) != 0) return 11;
                  IF_RUN_AS(0, 0) { return 12; }
                  else
                  {
                      // The uid had already been raised when the group switch failed, so it must
                      // be back at 1000 before this block runs.
                      if (geteuid() != 1000 || getegid() != 1000) return 13;
                  }
                  return geteuid() == 1000 && getegid() == 1000 ? 0 : 14;
              }),
              0);
}

TEST(RunAs, FailedRestoreEndsTheProcess)
{
    EXPECT_EQ(InChild([] {
                  if (!BecomeHost()) return 10;
                  IF_RUN_AS(0, 0)
                  {
                      // The block gives up root for good: no way back to 1000.
                      if (setresgid(2000, 2000, 2000) != 0 || setresuid(2000, 2000, 2000) != 0) return 11;
                  }
                  // Reached if the process went on after the failed restore; the expected -1 rules
                  // that out.
                  return 0;
              }),
              -1);
}

TEST(RunAs, TwoThreadsSwitchOneAtATime)
{
    EXPECT_EQ(InChild([] {
                  if (!BecomeHost()) return 10;
                  std::atomic<int> inside{0};
                  std::atomic<int> bad{0};
                  auto work = [&] {
                      for (int i = 0; i < 300; ++i) {
                          IF_RUN_AS(0, 0)
                          {
                              // fetch_add returns the count before this thread entered, so
                              // anything but 0 means the other thread is inside too.
                              if (inside.fetch_add(1) != 0) ++bad;
                              if (geteuid() != 0 || getegid() != 0) ++bad;
                              // Gives the other thread a chance to run between the two checks, so
                              // that a restore to 1000 in the middle of this block would be seen.
                              std::this_thread::yield();
                              if (geteuid() != 0 || getegid() != 0) ++bad;
                              inside.fetch_sub(1);
                          }
                          else ++bad;
                      }
                  };
                  std::thread a(work), b(work);
                  a.join();
                  b.join();
                  if (bad != 0) return 11;
                  return Is(Now(), 1000, 1000) ? 0 : 12;
              }),
              0);
}

TEST(PackageApi, RejectReasonsMapToTheirErrorCodes)
{
    struct Case {
        boost::optional<int> reason;
        int code;
    };
    // Reasons 1 and 7 share 9997, 3 gives 9996 and 8 gives 9999. The rest, including no reason and
    // the out-of-range 0, 9 and -1, fall back to 9991.
    const Case cases[] = {{boost::none, 9991}, {1, 9997}, {2, 9991}, {3, 9996}, {4, 9991}, {5, 9991},
                          {6, 9991},           {7, 9997}, {8, 9999}, {0, 9991}, {9, 9991}, {-1, 9991}};
    for (const auto &c : cases)
        EXPECT_EQ(OrbisenseWebAPI::PackageAPI::ToErrorNum(c.reason), c.code) << (c.reason ? *c.reason : -999);
}

} // namespace
