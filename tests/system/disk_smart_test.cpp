// The disk command layer against fixture disks: the command block of every
// command through each interface, the interface chosen per disk, the
// identity, serial and SMART readers over byte-exact pages, and the root
// section.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_internal.h"
#include "support/child.h"
#include "system/disk_fixture.h"
#include "zarn/core.h"
#include "zarn/hardware.h"

namespace zarn::test {
namespace {

// Drives the disk commands at two levels. The DiskSmart tests call an interface function directly
// on an opened fixture disk and compare the return code, the returned bytes and the requests the
// fixture recorded. The DiskSmartBox tests call the readers by device path, so the choice of
// interface, the checksum, the retry and the change of ids run as well. Every body runs inside
// InAppliance, and the log lines it should leave are looked up through box after it returns.
int Open(const char *node) { return open(node, O_RDONLY | O_NONBLOCK); }

// rc and request are kept apart because a command can send nothing in two ways: "ata idle" is
// refused with -1, while "sat interface" succeeds with 0.
struct BlockCase {
    const char *what;
    SmartCommandFn fn;
    int command;
    int rc;
    unsigned long request; // 0: nothing sent
    // Compared whole, so the length counts too: 4 bytes for ata, 12 for marvell, 16 for sat and 10
    // for sas.
    Bytes block;
};

// Adds nothing to DiskBoxTest, as these tests name the interface function themselves and need none
// of the drivers and port settings that DiskSmartBox lays out.
class DiskSmart : public DiskBoxTest {};

TEST_F(DiskSmart, EveryCommandSendsItsBlockThroughEachInterface)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sda");
        d.identify = IdentifyPage({});
        d.smart_values = SmartValuesPage({});
        d.smart_thresholds = SmartThresholdsPage({});
        d.inquiry = InquiryData("ZARNOVA", "ZS4000", "SN03");
        d.serial_vpd = SerialVpdPage("ZA1B2C3D");
        // The log page numbers come back in byte 2 of the sas blocks below with 40h added, the
        // page control bits for current cumulative values: page 03h is asked for as 43h and page
        // 15h as 55h.
        for (std::uint8_t page : {0x03, 0x02, 0x05, 0x0D, 0x15, 0x10}) d.log_pages[page] = Bytes(64, page);
        for (std::uint8_t page : {0x1C, 0x0A}) d.mode_pages[page] = Bytes(28, page);
        d.request_sense = Bytes(18, 0x70);
        using B = Bytes;
        const auto ata = ata_command_interface, mv = marvell_command_interface, sat = sat_command_interface,
                   sas = sas_command_interface;
        // Wraps up to four register bytes at offset 6 of a zeroed 12-byte block. The idle row,
        // mvb({0xE3, 0, 0, 0x24}), becomes 0C 00 00 00 06 00 E3 00 00 24 00 00.
        auto mvb = [](const B &regs) {
            B b(12, 0);
            b[0] = 0x0C;
            b[4] = 6;
            for (size_t i = 0; i < regs.size() && i < 4; ++i) b[6 + i] = regs[i];
            return b;
        };
        // Builds a 16-byte ATA PASS-THROUGH block with the registers in the even bytes from 4 to
        // 14. SMART (B0h) needs the signature 4Fh and C2h in the LBA mid and high registers, bytes
        // 10 and 12; other commands leave them 0.
        auto pt = [](std::uint8_t b1, std::uint8_t b2, std::uint8_t feat, std::uint8_t count, std::uint8_t low,
                     std::uint8_t cmd) {
            const bool smart = cmd == 0xB0;
            return B{0x85, b1, b2, 0, feat, 0, count, 0, low, 0, static_cast<std::uint8_t>(smart ? 0x4F : 0), 0,
                     static_cast<std::uint8_t>(smart ? 0xC2 : 0), 0, cmd, 0};
        };
        // The ata rows run command, sector number, feature, count, so B0 06 D5 01 is the same
        // request as pt(..., 0xD5, 1, 6, 0xB0). In the sat rows byte 1 is the protocol shifted
        // left by one: 06h is 3, no data, and 08h is 4, data in. The power mode row has 2Ch in
        // byte 2 where other no-data rows have 0Ch; the extra 20h asks for the registers back in
        // the sense data, since the answer is in the count register.
        const BlockCase cases[] = {
            {"ata enable", ata, 0, 0, HDIO_DRIVE_CMD, {0xB0, 0x01, 0xD8, 0x00}},
            {"ata values", ata, 1, 0, HDIO_DRIVE_CMD, {0xB0, 0x00, 0xD0, 0x01}},
            {"ata thresholds", ata, 2, 0, HDIO_DRIVE_CMD, {0xB0, 0x01, 0xD1, 0x01}},
            {"ata self-test log", ata, 3, 0, HDIO_DRIVE_CMD, {0xB0, 0x06, 0xD5, 0x01}},
            {"ata power mode", ata, 4, 0, HDIO_DRIVE_CMD, {0xE5, 0, 0, 0}},
            {"ata idle", ata, 5, -1, 0, {}},
            {"ata standby", ata, 6, 0, HDIO_DRIVE_CMD, {0xE0, 0, 0, 0}},
            {"ata identify", ata, 7, 0, HDIO_DRIVE_CMD, {0xEC, 0, 0, 1}},
            {"ata log directory", ata, 26, 0, HDIO_DRIVE_CMD, {0xB0, 0x00, 0xD5, 0x01}},
            {"ata inquiry", ata, 10, -1, 0, {}},
            {"marvell enable", mv, 0, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xB0, 0x01, 0xD8, 0x00})},
            {"marvell values", mv, 1, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xB0, 0x00, 0xD0, 0x01})},
            {"marvell thresholds", mv, 2, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xB0, 0x01, 0xD1, 0x01})},
            {"marvell self-test log", mv, 3, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xB0, 0x06, 0xD5, 0x01})},
            {"marvell power mode", mv, 4, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xE5, 0, 0, 0})},
            {"marvell idle", mv, 5, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xE3, 0, 0, 0x24})},
            {"marvell standby", mv, 6, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xE0, 0, 0, 0})},
            {"marvell identify", mv, 7, 0, SCSI_IOCTL_SEND_COMMAND, mvb({0xEC, 0, 0, 1})},
            {"marvell log directory", mv, 26, -1, 0, {}},
            {"sat enable", sat, 0, 0, SG_IO, pt(0x06, 0x0C, 0xD8, 0, 1, 0xB0)},
            {"sat values", sat, 1, 0, SG_IO, pt(0x08, 0x0E, 0xD0, 1, 0, 0xB0)},
            {"sat thresholds", sat, 2, 0, SG_IO, pt(0x08, 0x0E, 0xD1, 1, 1, 0xB0)},
            {"sat self-test log", sat, 3, 0, SG_IO, pt(0x08, 0x0E, 0xD5, 1, 6, 0xB0)},
            {"sat power mode", sat, 4, 0, SG_IO, pt(0x06, 0x2C, 0, 0, 0, 0xE5)},
            {"sat idle", sat, 5, -1, 0, {}},
            {"sat standby", sat, 6, 0, SG_IO, pt(0x06, 0x0C, 0, 0, 0, 0xE0)},
            {"sat identify", sat, 7, 0, SG_IO, pt(0x08, 0x0E, 0, 1, 0, 0xEC)},
            {"sat interface", sat, 9, 0, 0, {}},
            {"sat log directory", sat, 26, 0, SG_IO, pt(0x08, 0x0E, 0xD5, 1, 0, 0xB0)},
            {"sas inquiry", sas, 10, 0, SG_IO, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}},
            {"sas serial", sas, 11, 0, SG_IO, {0x12, 0x01, 0x80, 0, 252, 0, 0, 0, 0, 0}},
            {"sas read errors", sas, 12, 0, SG_IO, {0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64, 0}},
            {"sas write errors", sas, 13, 0, SG_IO, {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56, 0}},
            {"sas verify errors", sas, 14, 0, SG_IO, {0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64, 0}},
            {"sas temperature", sas, 15, 0, SG_IO, {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0}},
            {"sas background scan", sas, 16, 0, SG_IO, {0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20, 0}},
            {"sas self-test", sas, 17, 0, SG_IO, {0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94, 0}},
            {"sas mode select", sas, 18, 0, SG_IO, {0x15, 0x11, 0, 0, 24, 0, 0, 0, 0, 0}},
            {"sas exceptions", sas, 19, 0, SG_IO, {0x1A, 0, 0x1C, 0, 64, 0, 0, 0, 0, 0}},
            {"sas exceptions changeable", sas, 20, 0, SG_IO, {0x1A, 0, 0x5C, 0, 64, 0, 0, 0, 0, 0}},
            {"sas control", sas, 21, 0, SG_IO, {0x1A, 0, 0x0A, 0, 64, 0, 0, 0, 0, 0}},
            {"sas request sense", sas, 22, 0, SG_IO, {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}},
            {"sas start", sas, 23, 0, SG_IO, {0x1B, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0}},
            {"sas sync", sas, 24, 0, SG_IO, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {"sas ready", sas, 25, 0, SG_IO, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {"sas power mode", sas, 4, -1, 0, {}},
        };
        const int fd = Open("/dev/sda");
        ASSERT_GE(fd, 0);
        for (const auto &c : cases) {
            // Empties the record each round, so the count and sent[0] below speak of this row's
            // command alone.
            disks.ClearSent();
            unsigned char buf[512] = {0x25};
            // These two commands get the value their expected blocks carry: 24h in the marvell
            // idle block and 01h in byte 4 of "sas start". The other rows start with 25h, which is
            // in no expected block, so a buffer byte that leaked into a block would show.
            if (c.command == 5) buf[0] = 0x24;
            if (c.command == 23) buf[0] = 0x01;
            EXPECT_EQ(c.fn(fd, c.command, buf), c.rc) << c.what;
            // IDENTIFY through the ATA interface asks for the identity first.
            std::vector<SentCommand> sent = disks.Sent();
            // Dropping that first request lets the identify row meet the same rule of one command
            // per call as the other rows.
            if (!sent.empty() && sent[0].request == HDIO_GET_IDENTITY) sent.erase(sent.begin());
            if (!c.request) {
                EXPECT_TRUE(sent.empty()) << c.what;
                continue;
            }
            // Has to be an ASSERT because sent[0] is read next. A failure here ends the body, so
            // the rows after it are not run.
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(sent[0].request, c.request) << c.what;
            EXPECT_EQ(sent[0].block, c.block) << c.what;
            if (c.request == SCSI_IOCTL_SEND_COMMAND) {
                // Both lengths are the same for every marvell row, including commands such as
                // standby that move no data.
                EXPECT_EQ(sent[0].in_len, 540u) << c.what;
                EXPECT_EQ(sent[0].out_len, 540u) << c.what;
            }
            if (c.request == SG_IO) {
                EXPECT_EQ(sent[0].interface_id, 'S') << c.what;
                // Room for descriptor sense with an ATA status return in it: 8 bytes of header and
                // 14 of descriptor make 22.
                EXPECT_EQ(sent[0].mx_sb_len, 32u) << c.what;
                // The SG_IO timeout is in milliseconds, so 20 seconds for sat and 30 for sas. Only
                // these two interfaces have SG_IO rows, so whatever is not sat here is sas.
                EXPECT_EQ(sent[0].timeout, c.fn == sat ? 20000u : 30000u) << c.what;
            }
        }
        // The data sizes: a sector for the ATA reads and the SCSI pages, the
        // asked length for INQUIRY, the page sent for MODE SELECT.
        disks.ClearSent();
        unsigned char buf[512] = {};
        // 24 is the parameter length in byte 4 of the mode select block. The rest of the buffer
        // stays 0, so a longer transfer would fail the comparison with data_out.
        std::memset(buf, 0x5A, 24);
        // From here the record is not cleared between calls. Each call adds one entry, so the
        // indices 0 to 3 follow the order of the four calls, and a command put between them would
        // shift the later ones.
        ASSERT_EQ(sas(fd, 18, buf), 0);
        EXPECT_EQ(disks.Sent()[0].dxfer_direction, SG_DXFER_TO_DEV);
        EXPECT_EQ(disks.Sent()[0].data_out, Bytes(24, 0x5A));
        ASSERT_EQ(sas(fd, 10, buf), 0);
        EXPECT_EQ(disks.Sent()[1].dxfer_len, 36u);
        ASSERT_EQ(sas(fd, 15, buf), 0);
        // The block of command 15 asks the disk for 16 bytes, yet the transfer length is a full
        // 512: the two lengths are set separately.
        EXPECT_EQ(disks.Sent()[2].dxfer_len, 512u);
        ASSERT_EQ(sat(fd, 1, buf), 0);
        EXPECT_EQ(disks.Sent()[3].dxfer_len, 512u);
        EXPECT_EQ(disks.Sent()[3].dxfer_direction, SG_DXFER_FROM_DEV);
        close(fd);
    });
}

TEST_F(DiskSmart, AnswersComeBackFromEachInterface)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sda");
        d.identify = IdentifyPage({});
        // The temperature is the first raw byte, 28h, which is 40. The 16h and 2Eh further up are
        // there to show that the higher raw bytes do not enter the result.
        d.smart_values = SmartValuesPage({{.id = 194, .raw = {0x28, 0, 0x16, 0, 0x2E, 0}}});
        d.power_mode = 0x80;
        d.inquiry = InquiryData("ZARNOVA", "ZS4000", "SN03");
        const int fd = Open("/dev/sda");
        // The SAS interface is not in this loop because it answers the power mode command with -1.
        for (SmartCommandFn fn : {ata_command_interface, marvell_command_interface, sat_command_interface}) {
            unsigned char page[512] = {};
            ASSERT_EQ(fn(fd, SMART_CMD_READ_VALUES, page), 0);
            EXPECT_EQ(SmartTemperatureAttrGet(page), 40);
            // The whole sector must start at page[0]. HDIO_DRIVE_CMD puts four register bytes in
            // front of its data, so the ATA interface has to take them off to pass this.
            EXPECT_EQ(std::memcmp(page, d.smart_values.data(), 512), 0);
            unsigned char mode[512] = {};
            ASSERT_EQ(fn(fd, SMART_CMD_CHECK_POWER_MODE, mode), 0);
            EXPECT_EQ(mode[0], 0x80);
        }
        unsigned char inq[512];
        std::memset(inq, 0xEE, sizeof inq);
        ASSERT_EQ(sas_command_interface(fd, SMART_CMD_INQUIRY, inq), 0);
        // The revision is bytes 32 to 35, the last of the 36. Together with the next check this
        // pins both sides of the end of the transfer.
        EXPECT_EQ(std::memcmp(inq + 32, "SN03", 4), 0);
        EXPECT_EQ(inq[36], 0xEE); // only the 36 bytes asked for
        close(fd);
    });
}

TEST_F(DiskSmart, PassThroughPowerModeIsTheReturnedCountInEitherSenseFormat)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        for (FixtureDisk::AtaSense format : {FixtureDisk::AtaSense::kDescriptor, FixtureDisk::AtaSense::kFixed}) {
            SCOPED_TRACE(format == FixtureDisk::AtaSense::kFixed ? "fixed" : "descriptor");
            FixtureDisk &d = disks.Add("/dev/sda");
            // Starts each format from a default disk, so the ata_reject set at the end of the
            // first pass does not carry over into the second.
            d = FixtureDisk{};
            d.ata_sense = format;
            const int fd = Open("/dev/sda");
            for (std::uint8_t mode : {std::uint8_t{0x00}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
                d.power_mode = mode;
                unsigned char buf[512];
                // Filled with 5Ah so that mode 00h counts only if it was really written. A zeroed
                // buffer would pass for that mode without any answer.
                std::memset(buf, 0x5A, sizeof buf);
                ASSERT_EQ(sat_command_interface(fd, SMART_CMD_CHECK_POWER_MODE, buf), 0) << int(mode);
                EXPECT_EQ(buf[0], mode);
            }
            // A refusal fails in either format.
            d.ata_reject = true;
            unsigned char buf[512] = {};
            EXPECT_EQ(sat_command_interface(fd, SMART_CMD_CHECK_POWER_MODE, buf), -1);
            close(fd);
        }
    });
}

TEST_F(DiskSmart, CommandsTheDiskRefusesFail)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sda");
        d.ata_reject = true;
        d.inquiry = InquiryData("ZARNOVA", "ZS4000", "SN03");
        d.scsi_status = 0x02;
        // Fixed format sense: key 05h in byte 2 is an illegal request, and 24h in byte 12 is an
        // invalid field in the command block.
        d.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
        const int fd = Open("/dev/sda");
        unsigned char buf[512] = {};
        for (int command : {SMART_CMD_ENABLE, SMART_CMD_READ_VALUES, SMART_CMD_CHECK_POWER_MODE, SMART_CMD_IDENTIFY}) {
            // Clears the error code first, so the ZARN_E_ATA read below comes from this round and
            // is not left over from the one before.
            ZARNLIBCErrorSet(0, "", 0);
            EXPECT_EQ(ata_command_interface(fd, command, buf), -1) << command;
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_ATA) << command;
            EXPECT_EQ(sat_command_interface(fd, command, buf), -1) << command;
            EXPECT_EQ(marvell_command_interface(fd, command, buf), -1) << command;
        }
        EXPECT_EQ(sas_command_interface(fd, SMART_CMD_INQUIRY, buf), -1);
        // TEST UNIT READY reports the status instead.
        EXPECT_EQ(sas_command_interface(fd, SMART_CMD_TEST_UNIT_READY, buf), 0);
        EXPECT_EQ(buf[0], 0x02);
        disks["/dev/sda"].scsi_status = 0;
        // With a host error the command got no answer from the disk, so there is no status to
        // report. TEST UNIT READY therefore fails too, although it returned 0 for the check
        // condition above.
        disks["/dev/sda"].host_status = 0x01; // no connection
        EXPECT_EQ(sas_command_interface(fd, SMART_CMD_INQUIRY, buf), -1);
        EXPECT_EQ(sas_command_interface(fd, SMART_CMD_TEST_UNIT_READY, buf), -1);
        disks["/dev/sda"].host_status = 0;
        // The third level of failure: here the ioctl itself fails with EIO, after a bad SCSI
        // status and a bad host status. Each level is reset before the next is set, so that each
        // is tested alone.
        disks["/dev/sda"].fail_errno = EIO;
        EXPECT_EQ(sas_command_interface(fd, SMART_CMD_INQUIRY, buf), -1);
        // The interface check asks nothing of the disk; EINVAL means no such request.
        disks["/dev/sda"].fail_errno = 0;
        // ata_reject is still set, so a result of 0 also shows that no ATA command had to succeed.
        EXPECT_EQ(ata_command_interface(fd, SMART_CMD_CHECK_INTERFACE, buf), 0);
        EXPECT_EQ(marvell_command_interface(fd, SMART_CMD_CHECK_INTERFACE, buf), 0);
        close(fd);
    });
    EXPECT_TRUE(box.SyslogHas("marvell ioctl SCSI_IOCTL_SEND_COMMAND error"));
    // The log gives the command by number; 10 is INQUIRY, as in the table of blocks above.
    EXPECT_TRUE(box.SyslogHas("ioctl SG_IO failed. command:10"));
}

TEST_F(DiskSmart, IdentifyPacketSwapsForAPacketDevice)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        // Bits 15 and 14 of word 0 are 10 in 85C0h, which marks a packet device.
        disks.Add("/dev/sr0").identify = IdentifyPage({.word0 = 0x85C0});
        const int fd = Open("/dev/sr0");
        unsigned char buf[512] = {};
        ASSERT_EQ(ata_command_interface(fd, SMART_CMD_IDENTIFY, buf), 0);
        ASSERT_EQ(disks.Sent().size(), 2u);
        EXPECT_EQ(disks.Sent()[0].request, static_cast<unsigned long>(HDIO_GET_IDENTITY));
        // The inner parentheses keep the commas of the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(disks.Sent()[1].block, (Bytes{0xA1, 0, 0, 1}));
        // The swap works both ways, so PIDENTIFY sends ECh here and the device refuses it. This
        // call also makes two requests, as the first did, which puts its block at index 3.
        ASSERT_EQ(ata_command_interface(fd, SMART_CMD_PIDENTIFY, buf), -1); // ECh to a packet device
        EXPECT_EQ(disks.Sent()[3].block, (Bytes{0xEC, 0, 0, 1}));
        close(fd);
    });
}

class DiskSmartBox : public DiskBoxTest {
protected:
    void SetUp() override
    {
        DiskBoxTest::SetUp();
        // 0x10000 is bit 16, and q is letter 16 counting from a as 0, so the USB mask matches sdq.
        // 0xf covers bits 0 to 3, the letters a to d.
        Info("usbportcfg=\"0x10000\"\ninternalportcfg=\"0xf\"\n");
        sysfs.AddSata("sda", 0, "ahci");
        sysfs.AddSata("sdb", 1, "mvSata");
        sysfs.AddSata("sdc", 2, "mv14xx");
        sysfs.AddSata("sdq", 3, "usb-storage");
    }
};

TEST_F(DiskSmartBox, TheInterfaceFollowsTheDisksDriverAndPort)
{
    InAppliance(box, [] {
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sda"), ata_command_interface);
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdb"), marvell_command_interface);
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdc"), sat_command_interface);
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdq"), sat_command_interface);
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/vda"), ata_command_interface); // no container
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get container of /dev/vda, return ata_command_interface instead"));
    Info("zarnbios=\"kvmx64\"\n");
    InAppliance(box, [] {
        // sda still has the ahci driver that gave it the ATA interface above; the zarnbios value
        // is what moves it to SAS.
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sda"), sas_command_interface);
        EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdq"), sat_command_interface); // USB first
    });
}

TEST_F(DiskSmartBox, FirmwareAndSerialComeFromTheIdentifyPage)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({.serial = "  WD-WCC4 E1234", .firmware = "82.00A82"});
        // The IDENTIFY fields are 8 and 20 characters, so 9 and 21 are the smallest buffers that
        // also hold the terminating zero.
        char firm[9], serial[21];
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_STREQ(firm, "82.00A82");
        // The leading spaces are dropped, while the space inside the serial becomes an underscore.
        EXPECT_STREQ(serial, "WD-WCC4_E1234");

        // Through the Marvell block the sector comes back the same.
        disks.Add("/dev/sdb").identify = IdentifyPage({.serial = "S2Z", .firmware = "1.0"});
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sdb", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_STREQ(serial, "S2Z");
        EXPECT_EQ(disks.Sent().back().request, static_cast<unsigned long>(SCSI_IOCTL_SEND_COMMAND));

        // A signed page with a bad sum is refused; an unsigned one is not summed.
        Page bad = IdentifyPage({});
        // A signed page adds up to 0 modulo 256 over its 512 bytes. Flipping the lowest bit of one
        // byte moves the sum by 1, so it can no longer be 0.
        bad[100] ^= 1;
        disks["/dev/sda"].identify = bad;
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), -1);
        Page unsigned_page = IdentifyPage({.signed_page = false});
        unsigned_page[100] ^= 1;
        disks["/dev/sda"].identify = unsigned_page;
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);

        // Buffers too small for the fields.
        char small[8];
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", small, sizeof small, serial, sizeof serial), -1);
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, small, sizeof small), -1);
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/nothere", firm, sizeof firm, serial, sizeof serial), -1);
        disks["/dev/sda"].ata_reject = true;
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), -1);
    });
    EXPECT_TRUE(box.SyslogHas("Read identify failed"));
    EXPECT_TRUE(box.SyslogHas("AtaSmartFirmAndSerialRead fail"));
    EXPECT_TRUE(box.SyslogHas("bad parameter"));
    EXPECT_TRUE(box.SyslogHas("open device /dev/nothere fail"));
}

TEST_F(DiskSmartBox, AMaskedSerialOfAnOwnBrandHardDiskGetsItsCharacterBack)
{
    // The serial is changed only when the vendor is the own brand, mask_serial is 1 and the disk
    // is rotational. The second half of the test turns only the last of these around.
    box.WriteFile("/sys/block/sda/device/vendor", "Zarnova\n");
    box.WriteFile(std::string(ZARN_DISK_ATTR_CACHE_DIR) + "sda/mask_serial", "1\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({.serial = "ZN20ABCD"});
        char firm[9], serial[21];
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_STREQ(serial, "ZN20ABCD");
        // SmartFirmAndSerialRead gives the serial as the page has it; SmartSerialRead puts the
        // masked character back, so the fourth one goes from 0 to 1.
        ASSERT_EQ(SmartSerialRead("/dev/sda", serial, sizeof serial), 0);
        EXPECT_STREQ(serial, "ZN21ABCD");
    });
    // An SSD keeps it.
    box.WriteFile("/sys/block/sda/queue/rotational", "0\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({.serial = "ZN20ABCD"});
        char serial[21];
        ASSERT_EQ(SmartSerialRead("/dev/sda", serial, sizeof serial), 0);
        EXPECT_STREQ(serial, "ZN20ABCD");
    });
}

TEST_F(DiskSmartBox, ScsiDisksGiveTheirUnitSerialAndRevision)
{
    Info("zarnbios=\"kvmx64\"\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sda");
        d.inquiry = InquiryData("ZARNOVA", "ZS4000", "SN03");
        d.serial_vpd = SerialVpdPage(" ZA1B 2C3D ");
        char firm[9], serial[21];
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_STREQ(firm, "SN03");
        EXPECT_STREQ(serial, "ZA1B_2C3D");

        // A page longer than the serial buffer, and one that claims more
        // than the disk sent.
        d.serial_vpd = SerialVpdPage(std::string(200, 'X'));
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        // 20 characters and the terminating zero fill the 21-byte buffer; the other 180 are cut
        // off and the call still succeeds.
        EXPECT_EQ(std::string(serial), std::string(20, 'X'));
        // The header claims FFh, 255 characters, but 7 bytes arrive and 4 of them are the header,
        // so the serial has to stop after 3.
        d.serial_vpd = {0x00, 0x80, 0x00, 0xFF, 'A', 'B', 'C'};
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_STREQ(serial, "ABC");
        // The INQUIRY data still holds the revision, yet the call fails as a whole when the serial
        // cannot be read.
        d.serial_vpd.clear(); // the page is refused
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), -1);

        // SCSI disks have no SMART data page.
        unsigned char values[512];
        EXPECT_EQ(SmartDataRead("/dev/sda", values, nullptr), -1);
    });
    EXPECT_TRUE(box.SyslogHas("ScsiSmartFirmAndSerialRead fail"));
}

TEST_F(DiskSmartBox, SmartDataReadRetriesOnceAndChecksTheThresholds)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        FixtureDisk &d = disks.Add("/dev/sda");
        d.smart_values = SmartValuesPage({{.id = 194, .raw = {0x24}}});
        d.smart_thresholds = SmartThresholdsPage({{5, 36}});
        // Only the first command fails. That makes three in all: the failed read of the values,
        // its repeat and the read of the thresholds.
        d.fail_next = 1;
        unsigned char values[512] = {}, thresholds[512] = {};
        ASSERT_EQ(SmartDataRead("/dev/sda", values, thresholds), 0);
        EXPECT_EQ(SmartTemperatureAttrGet(values), 36);
        // The first entry follows the two revision bytes, with the attribute id at offset 2 and
        // its threshold at offset 3.
        EXPECT_EQ(thresholds[2], 5);
        EXPECT_EQ(thresholds[3], 36);
        EXPECT_EQ(disks.Sent().size(), 3u);

        d.smart_thresholds[40] ^= 1; // the command succeeds, the page does not add up
        EXPECT_EQ(SmartDataRead("/dev/sda", values, thresholds), -1);
        // Passing null for the thresholds skips that page, so the damaged one does not matter and
        // the values alone decide.
        EXPECT_EQ(SmartDataRead("/dev/sda", values, nullptr), 0);
        // Two failures use up the first try and the one repeat, so the read gives up.
        d.fail_next = 2;
        EXPECT_EQ(SmartDataRead("/dev/sda", values, nullptr), -1);
        EXPECT_EQ(SmartDataRead(nullptr, values, nullptr), -1);
    });
    EXPECT_TRUE(box.SyslogHas("SmartDataRead("));
    EXPECT_TRUE(box.SyslogHas("read threshhold /dev/sda fail"));
    EXPECT_TRUE(box.SyslogHas("read value /dev/sda fail"));
}

// Drops one capability from the effective and permitted sets.
bool DropCapability(int cap)
{
    // Version 3 of the header goes with two 32-bit data words, and pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_SETGID is 6, which gives word 0 and the mask 40h. The permitted bit has to go as well,
    // or the capability could be raised again.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(DiskSmartBox, TheRootSectionRaisesTheIdsAndPutsThemBack)
{
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        // With mode 0600 only root can open the node, so a successful read further down shows that
        // the ids really were raised.
        ASSERT_EQ(chmod("/dev/sda", 0600), 0);
        // The group goes first because giving up effective uid 0 also takes away the right to set
        // a new group. The real and saved ids stay 0, which is what allows the section to return
        // to root later.
        ASSERT_EQ(setresgid(-1, 1000, -1), 0);
        ASSERT_EQ(setresuid(-1, 1000, -1), 0);
        {
            // The ids are raised when root is built and put back when it goes out of scope, so the
            // inner braces decide where the section ends.
            zarn::disk::RootSection root;
            EXPECT_TRUE(root.entered());
            EXPECT_EQ(geteuid(), 0u);
            EXPECT_EQ(getegid(), 0u);
            EXPECT_EQ(errno, 0);
        }
        EXPECT_EQ(geteuid(), 1000u);
        EXPECT_EQ(getegid(), 1000u);

        // The serial reader runs its read as root and leaves as it came.
        char firm[9], serial[21];
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), 0);
        EXPECT_EQ(geteuid(), 1000u);
        EXPECT_EQ(getegid(), 1000u);

        // The group cannot go back: the call fails.
        ASSERT_TRUE(DropCapability(CAP_SETGID));
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof firm, serial, sizeof serial), -1);
        EXPECT_EQ(errno, EPERM);
    });
    EXPECT_TRUE(box.SyslogHas("WARNING: setresuid(-1, 0, -1)"));
    EXPECT_TRUE(box.SyslogHas("WARNING: setresgid(-1, 0, -1)"));
    EXPECT_TRUE(box.SyslogHas("ERROR: setresgid(-1, 1000, -1) [Operation not permitted]"));
    EXPECT_TRUE(box.SyslogHas("ERROR: LEAVECriticalSection"));
}

TEST_F(DiskSmartBox, WithoutRootToRaiseToTheSectionFails)
{
    InAppliance(box, [] {
        // All three ids are changed here, so no 0 is left to return to and the raise must fail.
        // The group is again set first, while the process is still root.
        ASSERT_EQ(setresgid(1000, 1000, 1000), 0);
        ASSERT_EQ(setresuid(1000, 1000, 1000), 0);
        uid_t uid;
        gid_t gid;
        EXPECT_EQ(ENTERCriticalSection(&uid, &gid), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(geteuid(), 1000u);
        // Uses uid and gid although ENTERCriticalSection failed, so it relies on both being filled
        // in before the raise is tried. Setting the ids to what they already are needs no
        // privilege.
        EXPECT_EQ(LEAVECriticalSection(uid, gid), 0);
    });
    EXPECT_TRUE(box.SyslogHas("ERROR: setresuid(-1, 0, -1) [Operation not permitted]"));
    EXPECT_TRUE(box.SyslogHas("ERROR: ENTERCriticalSection"));
}

} // namespace
} // namespace zarn::test
