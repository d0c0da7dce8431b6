// The real updater after a local user tampered with the boot-device lock's
// set: the update ends as it would have without, and the set is root's and
// free again.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "support/wait.h"
#include "system/update_road_fixture.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace {

using zarn::test::BootSemTampering;
using zarn::test::InAppliance;
using zarn::test::RunResult;
using zarn::test::UpdateRoad;

struct TamperedUpdateCase {
    const char *name;
    BootSemTampering how;
    const char *logged; // the mend, as syslog tells it
};

void PrintTo(const TamperedUpdateCase &c, std::ostream *os) { *os << c.name; }

class TamperedBootSem : public UpdateRoad, public ::testing::WithParamInterface<TamperedUpdateCase> {};

TEST_P(TamperedBootSem, UpdateEndsWithTheSetRootsAndFree)
{
    const TamperedUpdateCase &c = GetParam();
    Prepare();
    InAppliance(box, [&] { ASSERT_TRUE(zarn::test::BootSemTamper(c.how)); });

    // A run that waits for what the user did never ends: cut short.
    zarn::test::RunOptions options = zarn::test::UpdaterRunOptions();
    options.timeout = std::chrono::seconds(45);
    const RunResult r = box.Run({zarn::test::kUpdater}, options);
    ASSERT_FALSE(r.timed_out) << "the update hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0");
    InAppliance(box, [] { EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree); });
    EXPECT_TRUE(box.SyslogHas(c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    ByAUser, TamperedBootSem,
    ::testing::Values(
        TamperedUpdateCase{"HoldsTheUnit", BootSemTampering::kHoldsTheUnit, "not a live root process; set free"},
        TamperedUpdateCase{"SetsZero", BootSemTampering::kSetsZero, "not a live root process; set free"},
        TamperedUpdateCase{"RaisesToTwo", BootSemTampering::kRaisesToTwo, "had the value 2; set back to 1"},
        TamperedUpdateCase{"MakesItFirst", BootSemTampering::kMakesItFirst, "was made by uid 65534; made anew"}),
    [](const auto &info) { return std::string(info.param.name); });

// A user who makes the set again whenever it is gone, in a tight loop, races
// root between the removal of the user's set and the making of root's own:
// however often the user wins, it only delays the take.
TEST(BootSemRace, UserRemakingTheSetInATightLoopCannotFailTheTake)
{
    zarn::test::Appliance box;
    InAppliance(
        box,
        [] {
            const pid_t user = ::fork();
            if (user == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
                for (;;) (void)::semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | 0666);
            }
            ASSERT_GT(user, 0);
            zarn::Cleanup stop = [user] {
                ::kill(user, SIGKILL);
                ::waitpid(user, nullptr, 0);
            };
            int failed = 0;
            for (int take = 0; take < 100; ++take) {
                // Root's set goes; the user's comes first.
                const int own = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
                if (own >= 0) ::semctl(own, 0, IPC_RMID);
                ASSERT_TRUE(zarn::test::WaitUntil([] {
                    semid_ds ds{};
                    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
                    return id >= 0 && ::semctl(id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.cuid == 65534;
                }));
                int id = -1;
                if (ZARNBootSemGet(&id) != 1) ++failed;
            }
            EXPECT_EQ(failed, 0) << "takes a racing user made fail";
            EXPECT_EQ(zarn::test::BootSemNow(), zarn::test::kBootSemRootsAndFree);
        },
        std::chrono::seconds(120));
}

} // namespace
