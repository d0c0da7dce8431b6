// The small questions about one disk: solid state, host driver, SATA,
// secure erase, masked serial number, SCT support and the SCT temperature.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "system/disk_layer_box.h"
#include "zarn/hardware.h"

namespace zarn::test {
namespace {

// Asks each question inside InAppliance, of a box whose sysfs entries, info values, cache files or
// process list the test has laid out first. What the helper tools were asked and what was logged
// is checked through box and ToolArgs afterwards. A failure does not look the same everywhere: the
// solid state, driver and temperature questions give -1, while the SATA, erase, mask and SCT
// support questions give 0 for a null disk.
class DiskState : public DiskLayerTest {};

TEST_F(DiskState, RotationalFlagTellsSolidState)
{
    Sata("sda", 0, {.block = {.rotational = 0}});
    Sata("sdb", 1, {.block = {.rotational = 1}});
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsSsd("/dev/sda"), 1);
        EXPECT_EQ(DiskIsSsd("/dev/sdb"), 0);
        EXPECT_EQ(DiskIsSsd("/dev/sdz"), -1);
        EXPECT_EQ(DiskIsSsd("sda"), -1) << "a device path is needed";
        // sda exists and is solid state, so an answer of 1 would mean the path had been followed
        // instead of refused.
        EXPECT_EQ(DiskIsSsd("/dev/../sda"), -1);
        EXPECT_EQ(DiskIsSsd(nullptr), -1);
        // Reads the code left by the null call just above, so no other call may come between them.
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskState, HostDriverOfTheDisk)
{
    Sata("sda", 0, {.proc_name = "mvSata"});
    Sata("sdb", 1, {.proc_name = "mv14xx"});
    Sata("sdc", 2, {.proc_name = "ahci"});
    InAppliance(box, [] {
        struct Case {
            const char *disk;
            // The expected answers separate two cases: ahci on sdc is known and neither driver, so
            // 0 and 0, while sdq has no entry, so -1 and -1. The disk may be given by bare name or
            // by device path.
            int soc, mv1475;
        } cases[] = {{"sda", 1, 0}, {"/dev/sda", 1, 0}, {"sdb", 0, 1}, {"/dev/sdc", 0, 0}, {"sdq", -1, -1}};
        for (const Case &c : cases) {
            EXPECT_EQ(DiskIsMvSocDriver(c.disk), c.soc) << c.disk;
            EXPECT_EQ(DiskIsMv1475Driver(c.disk), c.mv1475) << c.disk;
        }
        EXPECT_EQ(DiskIsMvSocDriver(nullptr), -1);
    });
}

TEST_F(DiskState, SataUnlessTheBoxSpeaksSasOrIsVirtual)
{
    InAppliance(box, [] { EXPECT_EQ(DiskIsSataDisk("/dev/sda"), 1); });
    Info("supportsas=\"yes\"\n");
    InAppliance(box, [] { EXPECT_EQ(DiskIsSataDisk("/dev/sda"), 0); });
    Info("zarnbios=\"kvmx64\"\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskScsiProtocolGet("/dev/sda"), 2);
        EXPECT_EQ(DiskIsSataDisk("/dev/sda"), 0);
        // Null gives 0 here and not -1, so a 0 does not by itself say that there is a disk that is
        // not SATA.
        EXPECT_EQ(DiskIsSataDisk(nullptr), 0);
    });
}

TEST_F(DiskState, SecureEraseRunsWhileItsProcessLives)
{
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 0) << "no pid file";
        // The pipe keeps the child alive for exactly as long as needed: it blocks in read until
        // the parent closes the write end, with no sleeping or timing.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t eraser = fork();
        if (eraser == 0) {
            char c;
            // The child has to close its own copy of the write end. Otherwise read would never see
            // the end of the pipe, and waitpid below would hang.
            close(gate[1]);
            (void)!read(gate[0], &c, 1);
            _exit(0);
        }
        close(gate[0]);
        ASSERT_EQ(ZARNLIBCFileSetKeyValue(ZARN_DISK_ERASING_PIDS, "/dev/sda", std::to_string(eraser).c_str(), nullptr), 1);
        EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 1);
        EXPECT_EQ(DiskIsSecureErasing("/dev/sdb"), 0);
        close(gate[1]);
        // The child must be reaped before the next question, since a process that has ended keeps
        // its pid until it is waited for.
        ASSERT_EQ(waitpid(eraser, nullptr, 0), eraser);
        EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 0) << "the process has ended";
        // 0 needs a case of its own because kill treats pid 0 as the caller's process group, so a
        // plain check for life would succeed.
        ASSERT_EQ(ZARNLIBCFileSetKeyValue(ZARN_DISK_ERASING_PIDS, "/dev/sda", "0", nullptr), 1);
        EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 0) << "0 names no process";
        ASSERT_EQ(ZARNLIBCFileSetKeyValue(ZARN_DISK_ERASING_PIDS, "/dev/sda", "1", nullptr), 1);
        EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 1);
        EXPECT_EQ(DiskIsSecureErasing(nullptr), 0);
    });
}

TEST_F(DiskState, PlantedEraseListIsNotBelieved)
{
    // Process 1 is alive, so the answers of 0 below can come only from the file being refused and
    // not from a dead pid.
    box.WriteFile("/tmp/planted", "/dev/sda=1\n");
    Must(box.Sh("chown 65534 /tmp/planted"), "chown");
    Must(box.Sh("cp /tmp/planted /tmp/diskerasingpid && chown 65534 /tmp/diskerasingpid"), "plant");
    InAppliance(box, [] { EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 0) << "not root's file"; });
    // The target now belongs to root, which leaves the link as the only reason to refuse it.
    Must(box.Sh("rm /tmp/diskerasingpid && chown 0 /tmp/planted && ln -s /tmp/planted /tmp/diskerasingpid"), "link");
    InAppliance(box, [] { EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 0) << "a link is not followed"; });
    // The same content in a regular file owned by root is accepted, which shows that the two
    // refusals were not about the content.
    Must(box.Sh("rm /tmp/diskerasingpid && cp /tmp/planted /tmp/diskerasingpid"), "root's own");
    InAppliance(box, [] { EXPECT_EQ(DiskIsSecureErasing("/dev/sda"), 1); });
}

TEST_F(DiskState, MaskedSerialFromTheCache)
{
    Sata("sda", 0);
    Cache("sda", "mask_serial", "1\n");
    Cache("sdb", "mask_serial", "0\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsMaskSerial("/dev/sda"), 1);
        EXPECT_EQ(DiskIsMaskSerial("/dev/sdb"), 0);
        EXPECT_EQ(DiskIsMaskSerial(nullptr), 0);
    });
    EXPECT_FALSE(box.Exists("/run/platform/zarnstorage/args")) << "the storage tool is not asked";
}

TEST_F(DiskState, MissingMaskOfAnOwnBrandHardDiskIsResetByTheStorageTool)
{
    Sata("sda", 0, {.model = "ZR8000", .vendor = "Zarnova"});
    // sdb and sdc each miss one of the two conditions, hard disk and own brand. They are asked
    // before sda because the args file must still be absent after them.
    Sata("sdb", 1, {.model = "ZR8000", .vendor = "Zarnova", .block = {.rotational = 0}});
    Sata("sdc", 2, {.model = "WDC WD40EFRX", .vendor = "ATA"});
    box.MakeDir("/run/zarnstorage/disks/sda");
    box.WriteFile("/run/platform/zarnstorage/sda.mask_serial", "1\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsMaskSerial("/dev/sdb"), 0) << "an SSD";
        EXPECT_EQ(DiskIsMaskSerial("/dev/sdc"), 0) << "not the maker's own";
    });
    EXPECT_FALSE(box.Exists("/run/platform/zarnstorage/args"));
    // The cache has no mask_serial yet, so the first read fails, the tool is run, and the second
    // read finds the 1.
    InAppliance(box, [] { EXPECT_EQ(DiskIsMaskSerial("/dev/sda"), 1); });
    EXPECT_EQ(box.ReadFile("/run/platform/zarnstorage/args"), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(box.SyslogHas("Failed to get mask_serial status of /dev/sda, retry it"));
    EXPECT_EQ(box.ReadFile("/run/zarnstorage/disks/sda/mask_serial"), "1\n");
}

TEST_F(DiskState, MaskStaysUnknownWhenTheToolCannotTell)
{
    Sata("sda", 0, {.model = "ZR8000", .vendor = "Zarnova"});
    // The same disk as in the test before, but with no answer laid out for the tool, so the second
    // read fails as well and the result is 0.
    box.MakeDir("/run/zarnstorage/disks/sda");
    InAppliance(box, [] { EXPECT_EQ(DiskIsMaskSerial("/dev/sda"), 0); });
    EXPECT_EQ(box.ReadFile("/run/platform/zarnstorage/args"), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(box.SyslogHas("Failed to re-get mask_serial status of /dev/sda"));
}

TEST_F(DiskState, SctSupportIsTheCachedValue)
{
    Cache("sda", "sct_cmd_support", "1\n");
    Cache("sdb", "sct_cmd_support", "0\n");
    Cache("sdc", "sct_cmd_support", "yes\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskSctCmdSupportGet("/dev/sda"), 1);
        EXPECT_EQ(DiskSctCmdSupportGet("/dev/sdb"), 0);
        // The result is 0 for a cached "0", an unreadable value, a missing file and a null disk
        // alike; only the error code tells the last three apart.
        EXPECT_EQ(DiskSctCmdSupportGet("/dev/sdc"), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_READ);
        EXPECT_EQ(DiskSctCmdSupportGet("/dev/sdd"), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
        EXPECT_EQ(DiskSctCmdSupportGet(nullptr), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskState, SctTemperatureThroughSgRaw)
{
    Cache("sda", "sct_cmd_support", "1\n");
    Cache("sdb", "sct_cmd_support", "1\n");
    Cache("sdc", "sct_cmd_support", "1\n");
    SctStatus("sda", 41);
    SctStatus("sdb", 120);
    // 38 would be a valid temperature, so the -1 expected for sdc comes from the tool's exit
    // status of 99 alone. In the same way sdd has a good 30 and fails only for want of the cached
    // support flag.
    SctStatus("sdc", 38, 99);
    SctStatus("sdd", 30);
    InAppliance(box, [] {
        EXPECT_EQ(DiskSctTemperatureGet("/dev/sda"), 41);
        EXPECT_EQ(DiskSctTemperatureGet("/dev/sdb"), -1) << "above 100 degrees";
        EXPECT_EQ(DiskSctTemperatureGet("/dev/sdc"), -1) << "the tool failed";
        EXPECT_EQ(DiskSctTemperatureGet("/dev/sdd"), -1) << "no SCT support cached";
        EXPECT_EQ(DiskSctTemperatureGet("/dev/sde"), -1) << "no such disk";
        EXPECT_EQ(DiskSctTemperatureGet(nullptr), -1);
    });
    const std::string args = ToolArgs("sg_raw");
    // The 16 bytes are an ATA PASS-THROUGH block: 08 is data in, 01 in byte 6 is one sector,
    // matching -r 512, and 2f in byte 14 is READ LOG EXT for the log e0, the SCT status. Only the
    // first line is compared, which belongs to sda as the first disk asked.
    EXPECT_EQ(args.substr(0, args.find('\n')), "-r 512 /dev/sda 85 08 0e 00 00 00 01 00 e0 00 00 00 00 00 2f 00");
    EXPECT_EQ(args.find("/dev/sdd"), std::string::npos) << "a disk without SCT support is not asked";
}

} // namespace
} // namespace zarn::test
