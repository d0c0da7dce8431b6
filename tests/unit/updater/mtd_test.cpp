// The legacy MTD flash patcher: its plan, and the copy and verify on
// file-backed flash; the geometry request answered by a simulated device.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstring>
#include <string>

#include "hw_seams.h"
#include "support/tempdir.h"
#include "updater_base.h"
#include "updater_mtd.h"
#include "zarn/boot.h"

namespace {

using zarn::test::TempDir;

// Follows a flash update from its plan to the written bytes: images are measured against their
// partitions, spare erase blocks move between rows, and files are copied and compared. The plan
// tests work on rows held in memory, while the others use ordinary files in place of flash. The
// erase block size, the byte counters, the device table and the rows from UPDTMtdImages are shared
// by the whole process, so a test sets what it relies on.
constexpr uint32_t kErase = 0x10000;

// Describes a flash of 16 erase blocks of 64 KiB, 1 MiB in total. A request other than MEMGETINFO
// fails.
int FakeGeometry(int, unsigned long request, void *arg)
{
    if (request != MEMGETINFO) return -1;
    auto *info = static_cast<mtd_info_user *>(arg);
    *info = mtd_info_user{};
    info->size = 16 * kErase;
    info->erasesize = kErase;
    return 0;
}

// Makes a row with a partition of four erase blocks. The balance counts blocks: above zero they
// are spare, below zero the image lacks them.
UPDTImageRow Row(const char *name, int32_t balance, const char *update = nullptr)
{
    UPDTImageRow r{};
    r.boot_name = name;
    r.update_name = update ? update : name;
    r.balance = balance;
    r.part_size = 4 * kErase;
    return r;
}

// want_adjust holds the blocks a row gained, or gave away when negative. For a case that must
// fail, the two want arrays are not compared.
struct AdjustCase {
    const char *what;
    int32_t balance[4];
    int rc;
    int32_t want_balance[4];
    int32_t want_adjust[4];
};

// A row that lacks blocks gets them from the row with the largest balance. With -2, 1, 3 the third
// row gives two blocks and keeps one; rd.gz, with a single spare block, is left alone. The last
// row is vendor, whose nine spare blocks may not be used.
TEST(MtdPlan, ResizeTakesBlocksFromTheRichestRow)
{
    const AdjustCase cases[] = {
        {"all fit", {0, 1, 2, 0}, 0, {0, 1, 2, 0}, {0, 0, 0, 0}},
        {"richest gives", {-2, 1, 3, 0}, 0, {0, 1, 1, 0}, {2, 0, -2, 0}},
        {"first row may give", {3, -1, 1, 0}, 0, {2, 0, 1, 0}, {-1, 1, 0, 0}},
        {"ties go to the first", {-1, 2, 2, 0}, 0, {0, 1, 2, 0}, {1, -1, 0, 0}},
        {"reserved never gives", {-1, 0, 0, 9}, -1, {}, {}},
        {"too many blocks", {-3, 1, 1, 0}, -1, {}, {}},
    };
    // The resize turns blocks into bytes with this global, so it must be set before the call.
    gEraseBlockSize = kErase;
    for (const auto &c : cases) {
        UPDTImageRow rows[4] = {Row("zImage", c.balance[0]), Row("rd.gz", c.balance[1]), Row("hda1", c.balance[2]),
                                Row("vendor", c.balance[3])};
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(rows, 4), c.rc) << c.what;
        if (c.rc != 0) continue;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rows[i].balance, c.want_balance[i]) << c.what << " row " << i;
            EXPECT_EQ(rows[i].adjust, c.want_adjust[i]) << c.what << " row " << i;
        }
    }
}

// RedBoot has five spare blocks and still the resize fails. UPDTPartitionIsReserved returns 0 for
// this name, so the loader is kept out by a rule apart from the reserved names.
TEST(MtdPlan, TheBootLoaderNeverGives)
{
    gEraseBlockSize = kErase;
    UPDTImageRow rows[2] = {Row("zImage", -1), Row("RedBoot", 5, "RedBoot.msys")};
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(rows, 2), -1);
}

// The rows start at blocks 0, 4, 8 and 12. Once zImage has taken two blocks from hda1, rd.gz moves
// from 8 to 10 and hda1 from 12 to 14. With its remaining two blocks hda1 still ends at block 16.
TEST(MtdPlan, RowsAfterAResizedOneShift)
{
    gEraseBlockSize = kErase;
    UPDTImageRow rows[4] = {Row("zImage", -2), Row("vendor", 0), Row("rd.gz", 0), Row("hda1", 4)};
    for (int i = 0; i < 4; ++i) rows[i].start = static_cast<uint32_t>(i) * 4 * kErase;
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(rows, 4), 0);
    // zImage grows by two blocks; vendor is reserved and stays; rd.gz moves.
    EXPECT_EQ(rows[0].part_size, 6 * kErase);
    EXPECT_EQ(rows[0].exists, 1);
    EXPECT_EQ(rows[1].start, 4 * kErase);
    EXPECT_EQ(rows[1].exists, 0);
    EXPECT_EQ(rows[2].start, 10 * kErase);
    EXPECT_EQ(rows[2].part_size, 4 * kErase);
    // rd.gz keeps its size, yet it is marked as present because its content has to be written at
    // the new start.
    EXPECT_EQ(rows[2].exists, 1);
    EXPECT_EQ(rows[3].start, 14 * kErase);
    EXPECT_EQ(rows[3].part_size, 2 * kErase);
}

// Partition names are compared without regard to case, and an unknown or null name gives -1.
TEST(MtdPlan, NamesAndReservedPartitions)
{
    UPDTMtdPartition plan[2] = {{"RedBoot", 0, kErase, 0}, {"FIS directory", kErase, kErase, 0}};
    EXPECT_EQ(GetIdxByName("fis DIRECTORY", plan, 2), 1);
    EXPECT_EQ(GetIdxByName("kernel", plan, 2), -1);
    EXPECT_EQ(GetIdxByName(nullptr, plan, 2), -1);
    EXPECT_EQ(UPDTPartitionIsReserved("redboot config"), 1);
    EXPECT_EQ(UPDTPartitionIsReserved("RedBoot"), 0);
    EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot"), nullptr); // the table is empty in this build
}

class MtdFiles : public ::testing::Test {
protected:
    // The counters are global and the copy test expects exactly its own length, so they start from
    // zero.
    void SetUp() override { gUpdtMtdBytesDone = gUpdtMtdBytesTotal = 0; }
    TempDir dir;
    UPDTRun run;
};

TEST_F(MtdFiles, CopyAndVerifyWholeImages)
{
    // Three full blocks of 4096 bytes and a remainder of 100, so the last pass handles a partial
    // block.
    std::string image(3 * 4096 + 100, 'x');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    dir.Write("image", image);
    dir.Write("flash", std::string(image.size(), '\xff'));
    const std::string a = dir.Path("image"), b = dir.Path("flash");
    const int64_t len = static_cast<int64_t>(image.size());
    ASSERT_EQ(UPDTCopyFile(a.c_str(), b.c_str(), len, 4096), 0);
    EXPECT_EQ(dir.Read("flash"), image);
    EXPECT_EQ(gUpdtMtdBytesDone, len);
    EXPECT_EQ(UPDTVerifyFile(a.c_str(), b.c_str(), len, 4096), 0);

    std::string bad = image;
    // Byte 5000 lies in the second block. A single changed bit there must make the comparison
    // fail.
    bad[5000] ^= 1;
    dir.Write("flash", bad);
    EXPECT_EQ(UPDTVerifyFile(a.c_str(), b.c_str(), len, 4096), -1);
}

TEST_F(MtdFiles, ShortOrMissingCopiesFail)
{
    dir.Write("image", std::string(1000, 'a'));
    dir.Write("flash", "");
    const std::string a = dir.Path("image"), b = dir.Path("flash"), none = dir.Path("none");
    EXPECT_EQ(UPDTCopyFile(a.c_str(), b.c_str(), 2000, 512), -1); // the image is shorter than asked
    EXPECT_EQ(UPDTCopyFile(a.c_str(), none.c_str(), 1000, 512), -1); // the target is never made
    // A length of zero is refused instead of counting as a finished copy.
    EXPECT_EQ(UPDTCopyFile(a.c_str(), b.c_str(), 0, 512), -1);
    EXPECT_EQ(UPDTCopyFile(nullptr, b.c_str(), 1000, 512), -1);
    dir.Write("flash", std::string(500, 'a'));
    EXPECT_EQ(UPDTVerifyFile(a.c_str(), b.c_str(), 1000, 512), -1); // the flash holds less
}

// The checksum and the size come back as text in the caller's buffers, with the values the cksum
// command prints for these six bytes.
TEST_F(MtdFiles, ChecksumOfAFile)
{
    dir.Write("image", "hello\n");
    const std::string a = dir.Path("image"), none = dir.Path("none");
    char crc[32], size[32];
    ASSERT_EQ(UPDTFileCksum(a.c_str(), crc, size), 0);
    EXPECT_STREQ(crc, "3015617425");
    EXPECT_STREQ(size, "6");
    EXPECT_EQ(UPDTFileCksum(none.c_str(), crc, size), -1);
}

// The plan needs a device listed for the FIS directory and an answer to the geometry request, so
// both are simulated. Each row gets a partition of one block, and the FIS directory takes block
// 15, the last one of the flash.
TEST_F(MtdFiles, RedBootPlanOnASimulatedFlash)
{
    dir.Write("fis", "");
    const std::string fis = dir.Path("fis");
    UPDTMtdDevice devices[] = {{"FIS directory", fis.c_str()}};
    UPDTMtdDeviceTableSet(devices, 1);
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Mtd, FakeGeometry);
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", dir.path().c_str());
    UPDTImageRow *rows = UPDTMtdImages();
    UPDTMtdPartition plan[UPDT_IMAGE_ROWS + 2] = {};
    uint32_t start = 0;
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) {
        std::snprintf(plan[i].name, sizeof plan[i].name, "%s", rows[i].boot_name);
        plan[i].start = start;
        plan[i].size = kErase;
        plan[i].datalen = 100;
        start += kErase;
    }
    plan[UPDT_IMAGE_ROWS] = {"RedBoot", 0, kErase, 0};
    plan[UPDT_IMAGE_ROWS + 1] = {"FIS directory", 15 * kErase, kErase, 0};
    dir.Write(rows[0].update_name, std::string(kErase + 1, 'k')); // two blocks in a one-block partition
    EXPECT_EQ(UPDTInitPatchInfo(run, plan, UPDT_IMAGE_ROWS + 2), 0);
    EXPECT_EQ(gEraseBlockSize, kErase);
    EXPECT_EQ(rows[0].exists, 1);
    // One byte more than a block needs two blocks, and the partition has one: 1 - 2 = -1.
    EXPECT_EQ(rows[0].balance, -1);
    EXPECT_EQ(rows[1].exists, 0);
    // Without an update file the row takes its size from the partition's datalen.
    EXPECT_EQ(rows[1].size, 100);

    // More blocks than the flash holds.
    dir.Write(rows[0].update_name, std::string(17 * kErase, 'k'));
    EXPECT_EQ(UPDTInitPatchInfo(run, plan, UPDT_IMAGE_ROWS + 2), -1);
    // The FIS directory must lie above the boot loader.
    plan[UPDT_IMAGE_ROWS + 1].start = 0;
    EXPECT_EQ(UPDTInitPatchInfo(run, plan, UPDT_IMAGE_ROWS + 2), -1);

    // Both settings outlive the test and have to be undone. The last call then shows that a plan
    // without a device fails.
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Mtd, nullptr);
    UPDTMtdDeviceTableSet(nullptr, 0);
    EXPECT_EQ(UPDTInitPatchInfo(run, plan, UPDT_IMAGE_ROWS + 2), -1); // no device
}

// This plan works without a device table or a geometry answer. It counts in blocks of 16384 bytes:
// a partition of 100 with an image of 50 leaves a balance of 50.
TEST_F(MtdFiles, MSysPlanRefusesTooManyBlocks)
{
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", dir.path().c_str());
    UPDTImageRow *rows = UPDTMtdImages();
    UPDTMtdPartition plan[UPDT_IMAGE_ROWS] = {};
    for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) plan[i].size = 100 * 16384;
    dir.Write(rows[0].update_name, std::string(16384 * 50, 'k'));
    EXPECT_EQ(UPDTMSysInitPatchInfo(run, plan, UPDT_IMAGE_ROWS), 0);
    EXPECT_EQ(rows[0].balance, 50);
    dir.Write(rows[0].update_name, std::string(16384 * 968, 'k'));
    EXPECT_EQ(UPDTMSysInitPatchInfo(run, plan, UPDT_IMAGE_ROWS), -1);
}

} // namespace
