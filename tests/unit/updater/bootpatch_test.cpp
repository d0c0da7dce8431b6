// The boot-file operations that need no version records, on a boot
// partition that is a plain directory (the test program has a private /tmp).
// The installation's cases are in bootpatch_install_test.cpp, the round trip
// through real mounts and the manifest check in
// tests/system/bootpatch_flow_test.cpp.
#include "unit/updater/bootpatch_fixture.h"

namespace {

using namespace zarn::test;

using BootPatch = BootPatchDir;

TEST(ImageTable, RowsInOrderWithTheirNames)
{
    const char *expected[][2] = {{"zImage", "zImage"}, {"rd.gz", "rd.gz"}, {"vendor", "vender"},
                                 {"grub_cksum.zarn", "grub_cksum.zarn"}, {"hda1.tgz", "hda1.tgz"},
                                 {"updater", "updater"}, {"VERSION", "VERSION"}, {"checksum.zarn", "checksum.zarn"}};
    const int mandatory[] = {1, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) {
        EXPECT_STREQ(kUpdtImageTable[i].boot_name, expected[i][0]);
        EXPECT_STREQ(kUpdtImageTable[i].update_name, expected[i][1]);
        EXPECT_EQ(kUpdtImageTable[i].mandatory, mandatory[i]);
    }
}

TEST_F(BootPatch, InitMarksPresentFilesAndTheirAllocatedSize)
{
    OldSystem();
    NewSystem(kManifest);
    update.Write("updater", std::string(5000, 'u'));
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    const int exists[] = {1, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < rows; ++i) EXPECT_EQ(table[i].exists, exists[i]) << table[i].boot_name;
    struct stat st{};
    ASSERT_EQ(::stat("updater", &st), 0);
    EXPECT_EQ(table[5].size, static_cast<int64_t>(st.st_blocks) * 512);
}

TEST_F(BootPatch, InitFailsOnAMissingMandatoryFileButNotOnAMissingVender)
{
    NewSystem(kManifest);
    EXPECT_EQ(ZARNBootInitPatch(table, rows), 0) << "no vender is fine";
    ::unlink("zImage");
    rows = UPDTImageTableCopy(table);
    EXPECT_EQ(ZARNBootInitPatch(table, rows), -1);
}

TEST_F(BootPatch, BackupFailsOnAMissingMandatoryFileOfThePartition)
{
    OldSystem();
    ::unlink("/tmp/bootmnt/rd.gz");
    NewSystem(kManifest);
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(UPDTBootBackupPatch(run, table, rows), -1);
}

TEST_F(BootPatch, BackupFailsWhenTheBackupDirectoryCannotBeMade)
{
    OldSystem();
    NewSystem(kManifest);
    // The volume is not there: nothing to make the directory in.
    std::snprintf(run.options.volume, sizeof run.options.volume, "%s", volume.Path("gone").c_str());
    ASSERT_EQ(ZARNBootInitPatch(table, rows), 0);
    EXPECT_EQ(UPDTBootBackupPatch(run, table, rows), -1);
}

} // namespace
