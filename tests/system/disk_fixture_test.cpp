// The disk fixtures behave as the kernel's files and the disks would.
#include <fcntl.h>
#include <glob.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "system/disk_fixture.h"

namespace zarn::test {
namespace {

// A file that cannot be opened reads as an empty string, so a missing path shows up as a failed
// comparison and not as an exception.
std::string Read(const std::string &path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class DiskFixture : public DiskBoxTest {};

TEST_F(DiskFixture, BlockLinksResolveAndWalkUpAsOnTheAppliance)
{
    // The port and the host get different numbers (ata3, host2), so a mix-up of the two would show
    // in the resolved path.
    sysfs.AddScsiDisk({.name = "sda", .controller = "pci0000:00/0000:00:12.0", .ata_port = 3, .host = 2,
                       .proc_name = "mvSata"});
    InAppliance(box, [] {
        char real[PATH_MAX];
        ASSERT_NE(realpath("/sys/block/sda", real), nullptr);
        EXPECT_STREQ(real, "/sys/devices/pci0000:00/0000:00:12.0/ata3/host2/target2:0:0/2:0:0:0/block/sda");
        EXPECT_EQ(Read("/sys/block/sda/device/model"), "ST4000VN008-2DR166\n");
        EXPECT_EQ(Read("/sys/block/sda/queue/logical_block_size"), "512\n");
        // The kernel resolves the link before it applies "..", so five steps lead from sda over
        // block, 2:0:0:0, target2:0:0 and host2 to ata3.
        EXPECT_EQ(Read("/sys/block/sda/../../../../../ata_port/ata3/port_no"), "3\n");
        glob_t g{};
        ASSERT_EQ(glob("/sys/block/sda/device/../../scsi_host/host*/proc_name", 0, nullptr, &g), 0);
        EXPECT_EQ(Read(g.gl_pathv[0]), "mvSata\n");
        globfree(&g);
        EXPECT_EQ(Read("/sys/class/scsi_host/host2/proc_name"), "mvSata\n");
    });
}

TEST_F(DiskFixture, MappedDeviceSlavesAndProcDevicesAreTheFixturesOwn)
{
    sysfs.AddSata("sda", 0);
    sysfs.AddSata("sdb", 1);
    // The slaves are links to /sys/block entries, so both disks are added before the mapped
    // device. AddSata puts host 1 on port 2, hence ata2/host1 in the path expected for sdb.
    sysfs.AddMapped("dm-0", "253:0", {"sda", "sdb"});
    NvmeDisk n;
    n.controller = "pci0000:00/0000:00:01.2/0000:02:00.0/0000:03:00.0/0000:04:00.0";
    sysfs.AddNvmeDisk(n);
    sysfs.ProcDevices("Block devices:\n  8 sd\n253 device-mapper\n");
    InAppliance(box, [] {
        char real[PATH_MAX];
        ASSERT_NE(realpath("/sys/block/dm-0/slaves/sdb", real), nullptr);
        EXPECT_STREQ(real, "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb");
        EXPECT_EQ(Read("/sys/block/dm-0/dev"), "253:0\n");
        EXPECT_EQ(Read("/proc/devices"), "Block devices:\n  8 sd\n253 device-mapper\n");
        ASSERT_NE(realpath("/sys/block/nvme0n1", real), nullptr);
        EXPECT_STREQ(real, "/sys/devices/pci0000:00/0000:00:01.2/0000:02:00.0/0000:03:00.0/0000:04:00.0/nvme/nvme0/nvme0n1");
        EXPECT_EQ(Read("/sys/block/nvme0n1/device/model"), "ZNV1000 M.2\n");
    });
}

TEST_F(DiskFixture, DiskAnswersAtaCommandsAndRecordsThem)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        const int fd = open("/dev/sda", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // Four header bytes go in and the 512-byte page comes back behind them, which is why the
        // checks below add 4 to each page offset.
        unsigned char req[4 + 512] = {0xEC, 0, 0, 1};
        ASSERT_EQ(zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, HDIO_DRIVE_CMD, req), 0);
        // Word 27 covers page bytes 54 and 55. Its high byte is the second one, so the first
        // letter sits at 4 + 55 = 59.
        EXPECT_EQ(req[4 + 2 * 27 + 1], 'W'); // model's first character, high byte of word 27
        EXPECT_EQ(req[4 + 510], 0xA5);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i) sum += req[4 + i];
        EXPECT_EQ(sum % 256, 0u);
        ASSERT_EQ(disks.Sent().size(), 1u);
        EXPECT_EQ(disks.Sent()[0].block, (Bytes{0xEC, 0, 0, 1}));
        EXPECT_EQ(disks.Sent()[0].node, "/dev/sda");
        close(fd);

        // A node the test did not name never reaches the kernel.
        const int other = open("/dev/null", O_RDONLY);
        // Cleared first, so that the ENOTTY below can only come from this call.
        errno = 0;
        EXPECT_EQ(zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, other, HDIO_GET_IDENTITY, req), -1);
        EXPECT_EQ(errno, ENOTTY);
        close(other);
    });
}

TEST_F(DiskFixture, CheckPowerModeThroughPassThroughReturnsTheCountInTheSense)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sdb");
        d.power_mode = 0x80;
        // The buffer is taken as a reference to an array: with a plain pointer, sizeof sense would
        // give the pointer's size and not 32.
        const auto ask = [](int fd, unsigned char (&sense)[32]) {
            // Bit 0x20 of byte 2 (CK_COND) asks for the registers even after success. The command
            // therefore ends with status 0x02 although nothing failed, and the answer is in the
            // sense data.
            unsigned char cdb[16] = {0x85, 0x06, 0x2c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0};
            sg_io_hdr_t h{};
            h.interface_id = 'S';
            h.dxfer_direction = SG_DXFER_NONE;
            h.cmd_len = 16;
            h.cmdp = cdb;
            h.mx_sb_len = sizeof sense;
            h.sbp = sense;
            h.timeout = 20000;
            EXPECT_EQ(zarn::hw::Ioctl(zarn::hw::IoctlDevice::Disk, fd, SG_IO, &h), 0);
            EXPECT_EQ(h.status, 0x02);
            return h.sb_len_wr;
        };
        const int fd = open("/dev/sdb", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // Descriptor sense: the ATA Status Return descriptor at byte 8.
        unsigned char sense[32] = {};
        // 22 bytes are the 8-byte header and a 14-byte descriptor. The count is the descriptor's
        // byte 5 (8 + 5 = 13), the status its byte 13 (8 + 13 = 21).
        EXPECT_EQ(ask(fd, sense), 22);
        EXPECT_EQ(sense[0], 0x72);
        EXPECT_EQ(sense[8], 0x09);
        EXPECT_EQ(sense[13], 0x80);
        EXPECT_EQ(sense[21], 0x50) << "status";
        // Fixed sense: the count in the information bytes, ASCQ 1Dh at 13.
        d.ata_sense = FixtureDisk::AtaSense::kFixed;
        // A fresh buffer, so no byte of the descriptor answer can pass for one of the fixed
        // format.
        unsigned char fixed[32] = {};
        EXPECT_EQ(ask(fd, fixed), 18);
        EXPECT_EQ(fixed[0], 0x70);
        EXPECT_EQ(fixed[2], 0x01) << "recovered error";
        EXPECT_EQ(fixed[4], 0x50) << "status";
        EXPECT_EQ(fixed[6], 0x80);
        EXPECT_EQ(fixed[13], 0x1d);
        close(fd);
    });
}

} // namespace
} // namespace zarn::test
