// The real updater after a local user tampered with the boot-device lock's
// set: the update ends as it would have without, and the set is root's and
// free again.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "system/appliance.h"
#include "system/boot_lock.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/update_road_fixture.h"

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

} // namespace
