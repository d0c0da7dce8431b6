// The factory partition's entry checks that need no partition, and the
// gates that decide which items are copied.
#include <gtest/gtest.h>

#include <string>

#include "updater_factory.h"

namespace {

// Exercises the decisions of the factory update as plain calls on numbers and text. The first
// tests show what is refused on entry. The loader cases turn two version texts into numbers and
// judge them together with the build, and the root cases combine the script and updater answers
// into one bit mask.
TEST(FactoryVerify, MaskWithoutItemsIsRefused)
{
    EXPECT_EQ(ZARNFactoryVerifyPatch(0), -1);
    // A negative mask names no items either; it must not pass unchecked.
    EXPECT_EQ(ZARNFactoryVerifyPatch(-1), -1);
}

TEST(FactoryUpdate, NullAbortFlagIsRefusedWith21)
{
    EXPECT_EQ(UPDTFactoryUpdate(UPDTRun{}, nullptr), 21);
}

// One decision about the boot loader. The versions are given as text because turning them into
// numbers is part of what is tested.
struct LoaderCase {
    const char *name;
    int build;
    const char *old_version; // "GRUB_VERSION" on the partition; nullptr: unreadable
    const char *new_version; // in the archive; nullptr: unreadable
    bool copied;
};

class LoaderGate : public ::testing::TestWithParam<LoaderCase> {};

// The partition's and the archive's texts have separate readers because an unusable version must
// count against copying on either side. A partition version of 0 is not treated as older than 4,
// although 0 is less than 4, and an unreadable archive version is not newer than 3.
TEST_P(LoaderGate, DecidesWhetherTheLoaderIsCopied)
{
    const LoaderCase &c = GetParam();
    const int old_version = UPDTFactoryOldLoaderVersion(c.old_version);
    const int new_version = UPDTFactoryNewLoaderVersion(c.new_version);
    EXPECT_EQ(UPDTFactoryLoaderDue(c.build, old_version, new_version), c.copied)
        << "old " << old_version << ", new " << new_version;
}

// Up to build 5598 the loader is copied whatever the versions say, even when neither can be read.
// From 5599 on the archive's version must be strictly greater: 3 to 4 copies, 4 to 4 does not. The
// values 0 and 150 are unusable on both sides.
INSTANTIATE_TEST_SUITE_P(
    Versions, LoaderGate,
    ::testing::Values(LoaderCase{"EqualVersions", 7321, "4", "4", false},
                      LoaderCase{"OldBuildCopiesAtEqualVersions", 5598, "4", "4", true},
                      LoaderCase{"FirstLaterBuildDoesNot", 5599, "4", "4", false},
                      LoaderCase{"NewerArchiveVersion", 7321, "3", "4", true},
                      LoaderCase{"OlderArchiveVersion", 7321, "5", "4", false},
                      LoaderCase{"ArchiveVersionZeroIsNeverNewer", 7321, "3", "0", false},
                      LoaderCase{"ArchiveVersion150IsNeverNewer", 7321, "3", "150", false},
                      LoaderCase{"UnreadableArchiveVersionIsNeverNewer", 7321, "3", nullptr, false},
                      LoaderCase{"PartitionVersion150IsNeverOlder", 7321, "150", "4", false},
                      LoaderCase{"PartitionVersionZeroIsNeverOlder", 7321, "0", "4", false},
                      LoaderCase{"UnreadablePartitionVersionIsNeverOlder", 7321, nullptr, "4", false},
                      // A partition without a version file is given the
                      // archive's before the compare.
                      LoaderCase{"PartitionWithoutVersionTakesTheArchives", 7321, "4", "4", false},
                      LoaderCase{"OldBuildCopiesWhateverTheVersions", 5000, nullptr, nullptr, true},
                      LoaderCase{"TrailingTextIsNoVersion", 7321, "3", "4x", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The expected mask has 2 for the script and 4 for the updater, so 6 means both.
struct RootCase {
    const char *name;
    int build;
    const char *hw;
    bool script, flasher; // in the archive
    int bits;
};

class RootItems : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootItems, FollowTheScriptAndUpdaterGates)
{
    const RootCase &c = GetParam();
    const int bits = (UPDTFactoryScriptDue(c.build, c.script) ? UPDT_FACTORY_SCRIPT : 0) |
                     (UPDTFactoryFlasherDue(c.build, c.flasher, c.hw) ? UPDT_FACTORY_FLASHER : 0);
    EXPECT_EQ(bits, c.bits);
}

// Both gates include their own build: the script is due up to 2215, the updater up to 3760. The
// updater also needs a listed board, so build 2215 gives 2 + 4 = 6 on NXM-R820 but only 2 on
// NXM-X100. NXM-R41, merely the beginning of an accepted name, does not pass.
INSTANTIATE_TEST_SUITE_P(
    Gates, RootItems,
    ::testing::Values(RootCase{"ScriptAndUpdaterShareTheRootManifest", 2215, "NXM-R820", true, true, 6},
                      RootCase{"ScriptAtItsGate", 2215, "NXM-X100", true, true, 2},
                      RootCase{"ScriptAboveItsGate", 2216, "NXM-R410", true, false, 0},
                      RootCase{"ScriptNotInTheArchive", 2000, "NXM-X100", false, false, 0},
                      RootCase{"UpdaterAtItsGateOnAListedBoard", 3760, "NXM-R410-j2", false, true, 4},
                      RootCase{"UpdaterOnAnUnlistedBoard", 3760, "NXM-R41", false, true, 0},
                      RootCase{"UpdaterAboveItsGate", 3761, "NXM-R810", false, true, 0},
                      RootCase{"UpdaterNotInTheArchive", 3000, "NXM-R420", false, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
