// The installation cases of the boot-file operations (program
// bootpatch_cases) run on the appliance, which has the running system's
// version records in "/etc.defaults"; each case is one test here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;

// Runs the cases of a separately built gtest program inside an Appliance, one outer test for each
// name in the list. SetUp lays out a new system and copies the program in, then the test body
// starts it with a filter for a single case. The exit status and the printed summary decide the
// result, and the program's output becomes the failure message.
constexpr const char kCases[] = "/usr/lib/zarn-test/bootpatch_cases";

class BootPatchCases : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        box = std::make_unique<Appliance>();
        box->LayOutSystem();
        box->CopyIn(BuiltProgram("steps/bootpatch_cases"), kCases);
    }
    std::unique_ptr<Appliance> box;
};

TEST_P(BootPatchCases, PassesOnTheAppliance)
{
    auto r = box->Run({kCases, std::string("--gtest_filter=BootPatch.") + GetParam()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // By default gtest also exits with 0 when a filter matches nothing, so a misspelt name would
    // pass on status alone. The summary proves that one case ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Install, BootPatchCases,
                         ::testing::Values("InstallBuildsTheManifestFromLinesWhosePathIsTheRowName",
                                           "InstallFailsWhenARowHasNoManifestLine",
                                           "InstallRemovesUpdaterVersionAndSystemArchiveUnlessEmmc",
                                           "SmallUpdateCopiesAndRemovesWithoutTouchingTheManifest",
                                           "InstallDoesNotFollowALinkPlantedAsTheWorkFile",
                                           "RestoreBringsBackTheOldFilesAndRemovesNewOnesWithoutBackup",
                                           "BackupOfAnAbsentOptionalFileDropsAStaleBackup",
                                           "RestoreAttemptsEveryRowAndReportsAFailure"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
