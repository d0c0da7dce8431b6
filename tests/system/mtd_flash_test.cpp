// The legacy MSys flash road inside the appliance: "/dev/mtd0" to
// "/dev/mtd7" are files of the partitions' sizes, each alone on a file
// system of exactly that size, so that a write past a partition's end fails
// with ENOSPC as it does on a flash; the format, partition and table
// requests are answered by a simulated flash disk, whose partition request
// gives each partition its new size, erased.
#include <gtest/gtest.h>

#include <mtd/mtd-user.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw_seams.h"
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

std::string Device(int i) { return "/dev/mtd" + std::to_string(i); }
std::string Store(int i) { return "/run/flash/mtd" + std::to_string(i); }

// Partition i: blocks of kBlock bytes of fill, on a file system that holds
// no more.
bool Partition(int i, int blocks, char fill)
{
    const std::string store = Store(i), data = store + "/data";
    if (truncate(data.c_str(), 0) != 0 && errno != ENOENT) return false;
    const std::string size = "size=" + std::to_string(blocks * kBlock);
    const bool mounted = access(data.c_str(), F_OK) == 0;
    if (mount("tmpfs", store.c_str(), "tmpfs", mounted ? MS_REMOUNT : 0, size.c_str()) != 0) return false;
    zarn::test::WriteFile(data, std::string(static_cast<size_t>(blocks) * kBlock, fill));
    if (mounted) return true;
    zarn::test::WriteFile(Device(i), "");
    return mount(data.c_str(), Device(i).c_str(), nullptr, MS_BIND, nullptr) == 0;
}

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
        for (int i = 0; i < UPDT_MTD_MSYS_PARTS; ++i)
            if (!Partition(i, gCounts[i], '\xff')) return -1;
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

// Eight partitions of four blocks, "a" to "h", named after the image rows;
// an update directory "/tmp/upd" with a kernel of six blocks.
void LayOutFlash(UPDTRun &run)
{
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Mtd, FlashDisk);
    gFormats = 0;
    static std::string names[UPDT_MTD_MSYS_PARTS], devices[UPDT_MTD_MSYS_PARTS];
    static UPDTMtdDevice table[UPDT_MTD_MSYS_PARTS];
    const UPDTImageRow *rows = UPDTMtdImages();
    ASSERT_EQ(mkdir("/run/flash", 0700), 0);
    for (int i = 0; i < UPDT_MTD_MSYS_PARTS; ++i) {
        ASSERT_EQ(mkdir(Store(i).c_str(), 0700), 0);
        ASSERT_TRUE(Partition(i, 4, static_cast<char>('a' + i))) << std::strerror(errno);
        devices[i] = Device(i);
        names[i] = rows[i].boot_name;
        table[i] = {names[i].c_str(), devices[i].c_str()};
    }
    UPDTMtdDeviceTableSet(table, UPDT_MTD_MSYS_PARTS);
    ASSERT_EQ(mkdir("/tmp/upd", 0755), 0);
    std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "/tmp/upd");
    zarn::test::WriteFile(std::string("/tmp/upd/") + rows[0].update_name, std::string(5 * kBlock + 1, 'K'));
}

TEST(MtdFlash, FlashPartitionsKeepTheirSize)
{
    Appliance box;
    InAppliance(box, [] {
        UPDTRun run;
        ASSERT_NO_FATAL_FAILURE(LayOutFlash(run));
        const std::string five(5 * kBlock, 'x');
        zarn::test::WriteFile("/tmp/five", five);
        EXPECT_NE(system("/bin/dd if=/tmp/five of=/dev/mtd1 bs=16384 2>/dev/null"), 0) << "a flash never grows";
        struct stat st{};
        ASSERT_EQ(stat("/dev/mtd1", &st), 0);
        EXPECT_LE(st.st_size, 4 * kBlock);
    });
}

TEST(MtdFlash, WriteVerifyAndRollBackOnFileBackedFlash)
{
    Appliance box;
    InAppliance(box, [] {
        UPDTRun run;
        ASSERT_NO_FATAL_FAILURE(LayOutFlash(run));
        const UPDTImageRow *rows = UPDTMtdImages();
        const std::string kernel(5 * kBlock + 1, 'K'); // six blocks into a partition of four

        UPDTMtdPartition plan[UPDT_MTD_MSYS_PARTS];
        ASSERT_EQ(UPDTMSysGetPartitionInfo(plan), UPDT_MTD_MSYS_PARTS);
        EXPECT_EQ(plan[3].start, 12u * kBlock);
        ASSERT_EQ(UPDTMSysInitPatchInfo(run, plan, UPDT_MTD_MSYS_PARTS), 0);
        EXPECT_EQ(UPDTMtdImages()[0].balance, -2);
        ASSERT_EQ(UPDTBackupOldPartition(run, plan, UPDT_MTD_MSYS_PARTS), 0);
        EXPECT_EQ(zarn::test::ReadFile(std::string("/tmp/upd/b@ckup/mtd_") + plan[1].name),
                  std::string(4 * kBlock, 'b'));

        int formatted = 0;
        ASSERT_EQ(UPDTMSysDoPatch(run, plan, UPDT_MTD_MSYS_PARTS, &formatted), 0);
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
        // Rows without a new image got their old contents back from the
        // backup, as far as their partitions reach now: the donors shrank.
        int shrunk = 0;
        for (int i = 1; i < UPDT_MTD_MSYS_PARTS; ++i) {
            const int blocks = std::min(4, gCounts[i]);
            shrunk += gCounts[i] < 4;
            EXPECT_EQ(zarn::test::ReadFile(Device(i)), std::string(blocks * kBlock, static_cast<char>('a' + i))) << i;
        }
        EXPECT_GT(shrunk, 0);

        ASSERT_EQ(UPDTMSysRollBack(run, plan, UPDT_MTD_MSYS_PARTS, formatted), 0);
        EXPECT_EQ(gFormats, 2);
        EXPECT_EQ(gCounts[0], 4);
        EXPECT_EQ(zarn::test::ReadFile("/dev/mtd0"), std::string(4 * kBlock, 'a'));

        // A missing backup stops the roll back.
        ASSERT_EQ(unlink((std::string("/tmp/upd/b@ckup/mtd_") + plan[2].name).c_str()), 0);
        EXPECT_EQ(UPDTMSysRollBack(run, plan, UPDT_MTD_MSYS_PARTS, 0), -1);
    });
}

// A backup that is not there for a row to be written back refuses the
// plan before the flash is formatted.
TEST(MtdFlash, MissingBackupRefusesTheRePartitionBeforeTheFormat)
{
    Appliance box;
    InAppliance(box, [] {
        UPDTRun run;
        ASSERT_NO_FATAL_FAILURE(LayOutFlash(run));
        UPDTMtdPartition plan[UPDT_MTD_MSYS_PARTS];
        ASSERT_EQ(UPDTMSysGetPartitionInfo(plan), UPDT_MTD_MSYS_PARTS);
        ASSERT_EQ(UPDTMSysInitPatchInfo(run, plan, UPDT_MTD_MSYS_PARTS), 0);
        ASSERT_EQ(UPDTBackupOldPartition(run, plan, UPDT_MTD_MSYS_PARTS), 0);
        ASSERT_EQ(unlink((std::string("/tmp/upd/b@ckup/mtd_") + plan[3].name).c_str()), 0);
        int formatted = 0;
        EXPECT_EQ(UPDTMSysDoPatch(run, plan, UPDT_MTD_MSYS_PARTS, &formatted), -1);
        EXPECT_EQ(formatted, 0);
        EXPECT_EQ(gFormats, 0) << "formatted before the plan was refused";
        EXPECT_EQ(zarn::test::ReadFile(Device(3)), std::string(4 * kBlock, 'd'));
    });
}

// The boot loader of the RedBoot road is written only when its checksum,
// padded to the flash's size, differs from the flash's; when the
// comparison cannot be made it is left alone.
TEST(MtdFlash, RedBootIsWrittenOnlyWhenItDiffers)
{
    Appliance box;
    InAppliance(box, [] {
        static const char *const kFis = "/tmp/fis";
        zarn::test::WriteFile(kFis, "");
        static UPDTMtdDevice devices[] = {{"FIS directory", kFis}};
        UPDTMtdDeviceTableSet(devices, 1);
        zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Mtd, [](int, unsigned long request, void *arg) {
            if (request != MEMGETINFO) return -1;
            auto *info = static_cast<mtd_info_user *>(arg);
            *info = mtd_info_user{};
            info->size = 16 * 0x10000;
            info->erasesize = 0x10000;
            return 0;
        });
        ASSERT_EQ(mkdir("/tmp/upd", 0755), 0);
        UPDTRun run;
        std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "/tmp/upd");
        UPDTImageRow *rows = UPDTMtdImages();
        UPDTImageRow &loader = rows[UPDT_IMAGE_ROWS - 1];
        loader.update_name = "RedBoot.msys";
        UPDTMtdPartition plan[UPDT_IMAGE_ROWS + 1] = {};
        for (int i = 0; i < UPDT_IMAGE_ROWS; ++i) {
            std::snprintf(plan[i].name, sizeof plan[i].name, "%s", rows[i].boot_name);
            plan[i].start = static_cast<uint32_t>(i) * 0x10000;
            plan[i].size = 0x10000;
            plan[i].datalen = 100;
        }
        std::snprintf(plan[0].name, sizeof plan[0].name, "RedBoot");
        rows[0].boot_name = "RedBoot";
        plan[UPDT_IMAGE_ROWS] = {"FIS directory", 15 * 0x10000, 0x10000, 0};
        const std::string image(1000, 'R');
        zarn::test::WriteFile("/tmp/upd/RedBoot.msys", image);
        struct Case {
            const char *what;
            const char *flash; // null: no /dev/mtd0 to compare with
            int written;
        };
        const std::string same = image + std::string(3000, '\xff');
        for (const Case &c : {Case{"no flash to compare with", nullptr, 0}, Case{"the same loader", same.c_str(), 0},
                              Case{"another loader", "another loader", 1}}) {
            unlink("/dev/mtd0");
            if (c.flash) zarn::test::WriteFile("/dev/mtd0", c.flash);
            ASSERT_EQ(UPDTInitPatchInfo(run, plan, UPDT_IMAGE_ROWS + 1), 0) << c.what;
            EXPECT_EQ(loader.exists, c.written) << c.what;
        }
        loader = kUpdtImageTable[UPDT_IMAGE_ROWS - 1];
        rows[0] = kUpdtImageTable[0];
        UPDTMtdDeviceTableSet(nullptr, 0);
        zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Mtd, nullptr);
    });
}

} // namespace
