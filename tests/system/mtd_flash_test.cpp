// The legacy MSys flash road inside the appliance: "/dev/mtd0" to
// "/dev/mtd7" are regular files of the partitions' sizes, and the format,
// partition and table requests are answered by a simulated flash disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "updater_base.h"
#include "updater_mtd.h"
#include "zarn/boot.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

constexpr int kBlock = 16384;
int gCounts[UPDT_MTD_MSYS_PARTS];
int gFormats = 0;

int FlashDisk(int, unsigned long request, void *arg)
{
    auto *ints = static_cast<int *>(arg);
    switch (request) {
    case UPDT_MSYS_IOC_FORMAT:
        if (ints[0] != UPDT_MTD_MSYS_UNITS) return -1;
        ++gFormats;
        return 0;
    case UPDT_MSYS_IOC_PARTITION:
        std::memcpy(gCounts, ints, sizeof gCounts);
        return 0;
    case UPDT_MSYS_IOC_GET:
        for (int i = 0; i < UPDT_MTD_MSYS_PARTS; ++i) {
            ints[2 * i] = 4 * kBlock;
            ints[2 * i + 1] = 1000;
        }
        return 0;
    }
    return -1;
}

TEST(MtdFlash, WriteVerifyAndRollBackOnFileBackedFlash)
{
    Appliance box;
    InAppliance(box, [] {
        ZARNMTDIoctlSet(FlashDisk);
        static std::string names[UPDT_MTD_MSYS_PARTS], devices[UPDT_MTD_MSYS_PARTS];
        static UPDTMtdDevice table[UPDT_MTD_MSYS_PARTS];
        const UPDTImageRow *rows = UPDTMtdImages();
        for (int i = 0; i < UPDT_MTD_MSYS_PARTS; ++i) {
            devices[i] = "/dev/mtd" + std::to_string(i);
            zarn::test::WriteFile(devices[i], std::string(4 * kBlock, static_cast<char>('a' + i)));
            names[i] = rows[i].boot_name;
            table[i] = {names[i].c_str(), devices[i].c_str()};
        }
        UPDTMtdDeviceTableSet(table, UPDT_MTD_MSYS_PARTS);
        ASSERT_EQ(mkdir("/tmp/upd", 0755), 0);
        std::snprintf(gUpdt.update_dir, sizeof gUpdt.update_dir, "/tmp/upd");
        const std::string kernel(5 * kBlock + 1, 'K'); // six blocks into a partition of four
        zarn::test::WriteFile(std::string("/tmp/upd/") + rows[0].update_name, kernel);

        UPDTMtdPartition plan[UPDT_MTD_MSYS_PARTS];
        ASSERT_EQ(UPDTMSysGetPartitionInfo(plan), UPDT_MTD_MSYS_PARTS);
        EXPECT_EQ(plan[3].start, 12u * kBlock);
        ASSERT_EQ(UPDTMSysInitPatchInfo(plan, UPDT_MTD_MSYS_PARTS), 0);
        EXPECT_EQ(UPDTMtdImages()[0].balance, -2);
        ASSERT_EQ(UPDTBackupOldPartition(plan, UPDT_MTD_MSYS_PARTS), 0);
        EXPECT_EQ(zarn::test::ReadFile(std::string("/tmp/upd/b@ckup/mtd_") + plan[1].name),
                  std::string(4 * kBlock, 'b'));

        int formatted = 0;
        ASSERT_EQ(UPDTMSysDoPatch(plan, UPDT_MTD_MSYS_PARTS, &formatted), 0);
        EXPECT_EQ(formatted, 1);
        EXPECT_EQ(gFormats, 1);
        EXPECT_EQ(gCounts[0], 6); // the kernel's partition grew by two blocks
        int sum = 0;
        for (int c : gCounts) sum += c;
        EXPECT_EQ(sum, 8 * 4); // taken from the others, none lost
        gUpdtMtdBytesTotal = static_cast<int64_t>(kernel.size());
        EXPECT_EQ(UPDTVerifyFile((std::string("/tmp/upd/") + rows[0].update_name).c_str(), "/dev/mtd0",
                                 static_cast<int64_t>(kernel.size()), kBlock),
                  0);
        // Rows without a new image got their old contents back from the backup.
        EXPECT_EQ(zarn::test::ReadFile("/dev/mtd1"), std::string(4 * kBlock, 'b'));

        ASSERT_EQ(UPDTMSysRollBack(plan, UPDT_MTD_MSYS_PARTS, formatted), 0);
        EXPECT_EQ(gFormats, 2);
        EXPECT_EQ(gCounts[0], 4);
        EXPECT_EQ(zarn::test::ReadFile("/dev/mtd0"), std::string(4 * kBlock, 'a'));

        // A missing backup stops the roll back.
        ASSERT_EQ(unlink((std::string("/tmp/upd/b@ckup/mtd_") + plan[2].name).c_str()), 0);
        EXPECT_EQ(UPDTMSysRollBack(plan, UPDT_MTD_MSYS_PARTS, 0), -1);
    });
}

} // namespace
