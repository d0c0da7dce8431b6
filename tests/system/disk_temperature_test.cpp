// Disk temperatures through each source in turn, the running test of mapped
// devices, the SCT support probe and the status-debug overrides.
#include <string>
#include <vector>

#include "system/disk_layer_box.h"
#include "zarn/disk_owners.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

// A temperature query tries its sources in a fixed order: the status-debug override, the SCT
// status, then SMART attribute 194, or 190 where 194 is missing; a virtual box asks for a SCSI log
// page instead. The tests prepare sysfs, cached answers and settings first, then add FixtureDisks
// inside InAppliance to answer the commands. Expected values show which source decided, while
// Sent() and ToolArgs() show that a refused query reached no disk. Attr puts the reading in raw
// byte 0 and nonzero bytes further up, so a reader taking more than the low byte gets a wrong
// temperature.
SmartAttr Attr(std::uint8_t id, std::uint8_t raw0) { return {.id = id, .raw = {raw0, 0, 20, 0, 50, 0}}; }

class DiskTemperature : public DiskLayerTest {
protected:
    void SetUp() override
    {
        DiskLayerTest::SetUp();
        Ports();
    }
};

// One disk per source; each answers every later source as well, so the
// first one in the order decides.
TEST_F(DiskTemperature, EachSourceInTurn)
{
    struct Case {
        const char *disk;
        const char *what;
        int debug;                    // status-debug "temp", -1: none
        int sct;                      // SCT status temperature, -1: no SCT support
        std::vector<SmartAttr> attrs; // SMART values
        int expected;
    };
    // sdc's SCT reading of 120 is over the limit of 100, so its SMART 194 value of 40 is taken.
    // sde and sdf differ in how they fail: no temperature attribute yields -1, a reading of 255
    // yields 0, while 200 is passed on as it is.
    const std::vector<Case> cases = {
        {"sda", "status-debug override", 35, 41, {Attr(194, 40)}, 35},
        {"sdb", "SCT status", -1, 41, {Attr(194, 40)}, 41},
        {"sdc", "SCT above 100: SMART 194", -1, 120, {Attr(194, 40)}, 40},
        {"sdd", "SMART 190 without 194", -1, -1, {Attr(190, 45)}, 45},
        {"sde", "no temperature attribute", -1, -1, {Attr(9, 200)}, -1},
        {"sdf", "255 degrees are no reading", -1, -1, {Attr(194, 255)}, 0},
        {"sdg", "200 degrees are", -1, -1, {Attr(194, 200)}, 200},
    };
    Info("support_disk_status_debug=\"yes\"\nesataportcfg=\"0x0\"\n");
    std::string debug;
    int host = 0;
    for (const Case &c : cases) {
        Sata(c.disk, host++);
        // Sections are keyed by serial number, so the SER- names here must match the identify
        // pages built below.
        if (c.debug >= 0) debug += "[SER-" + std::string(c.disk) + "]\ntemp=" + std::to_string(c.debug) + "\n";
        if (c.sct >= 0) {
            // Without this cached 1 the disk counts as having no SCT support, and the query goes
            // on to SMART.
            Cache(c.disk, "sct_cmd_support", "1\n");
            SctStatus(c.disk, c.sct);
        }
    }
    // The extra section belongs to none of the disks; its 99 turning up would mean that the serial
    // was not compared.
    box.WriteFile(ZARN_DISK_STATUS_DEBUG, debug + "[SER-other]\ntemp=99\n");
    InAppliance(box, [&] {
        FixtureDisks disks;
        for (const Case &c : cases) {
            FixtureDisk &d = disks.Add("/dev/" + std::string(c.disk));
            d.identify = IdentifyPage({.serial = "SER-" + std::string(c.disk)});
            d.smart_values = SmartValuesPage(c.attrs);
        }
        // The temporary string lives until the end of the whole expression, so the pointer from
        // c_str() stays valid during the call.
        for (const Case &c : cases) EXPECT_EQ(DiskTemperatureGet(("/dev/" + std::string(c.disk)).c_str()), c.expected) << c.what;
        EXPECT_EQ(DiskTemperatureGet(nullptr), -1);
    });
}

// Both disks have an SCT status of 41 and a SMART value of 40 to offer, so -1 has to come from the
// state and erasing checks, which must precede any command.
TEST_F(DiskTemperature, SleepingOrErasingDisksAreNotTouched)
{
    Sata("sda", 0, {.state = "offline"});
    Sata("sdb", 1);
    Cache("sda", "sct_cmd_support", "1\n");
    Cache("sdb", "sct_cmd_support", "1\n");
    SctStatus("sda", 41);
    SctStatus("sdb", 41);
    box.WriteFile(ZARN_DISK_ERASING_PIDS, "/dev/sdb=1\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        for (const char *node : {"/dev/sda", "/dev/sdb"}) {
            disks.Add(node).identify = IdentifyPage({});
            disks[node].smart_values = SmartValuesPage({Attr(194, 40)});
        }
        EXPECT_EQ(DiskTemperatureGet("/dev/sda"), -1) << "not running";
        EXPECT_EQ(DiskTemperatureGet("/dev/sdb"), -1) << "being erased";
        EXPECT_TRUE(disks.Sent().empty());
    });
    EXPECT_EQ(ToolArgs("sg_raw"), "");
}

TEST_F(DiskTemperature, VirtualDisksAnswerTheTemperatureLogPage)
{
    Info("zarnbios=\"kvmx64\"\n");
    Sata("sda", 0);
    Sata("sdb", 1);
    Sata("sdc", 2);
    Sata("sdd", 3);
    InAppliance(box, [] {
        FixtureDisks disks;
        // Builds a log page by hand: the code in byte 0, the length in byte 3 and the temperature
        // in byte 9, past the 4-byte page header and the parameter's own 4-byte header. The length
        // 12 is the 16 bytes less the page header.
        auto page = [](std::uint8_t code, std::uint8_t t) {
            Bytes p(16, 0);
            p[0] = code;
            p[3] = 12;
            p[9] = t;
            return p;
        };
        disks.Add("/dev/sda").log_pages[0x0d] = page(0x0d, 37);
        disks.Add("/dev/sdb").log_pages[0x0d] = page(0x0d, 0);
        // This disk answers the request for page 0Dh with page code 2Fh, which is refused and
        // logged, whereas the reading of 0 from sdb is a valid temperature.
        disks.Add("/dev/sdc").log_pages[0x0d] = page(0x2f, 0);
        disks.Add("/dev/sdd"); // no such page
        EXPECT_EQ(DiskTemperatureGet("/dev/sda"), 37);
        EXPECT_EQ(DiskTemperatureGet("/dev/sdb"), 0);
        EXPECT_EQ(DiskTemperatureGet("/dev/sdc"), -1);
        EXPECT_EQ(DiskTemperatureGet("/dev/sdd"), -1);
        ASSERT_FALSE(disks.Sent().empty());
        // 0x4d is the LOG SENSE opcode. Byte 2 has the same value by coincidence: page control 01b
        // in the top two bits gives 0x40, plus page 0x0d.
        EXPECT_EQ(disks.Sent()[0].block[0], 0x4d);
        EXPECT_EQ(disks.Sent()[0].block[2], 0x4d) << "page control 01b, page 0Dh";
    });
    EXPECT_TRUE(box.SyslogHas("Invaild SMART log page: 2f"));
}

TEST_F(DiskTemperature, WithTemperatureOnRequest)
{
    Sata("sda", 0);
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        disks["/dev/sda"].smart_values = SmartValuesPage({Attr(194, 44)});
        DiskInfo *raw = nullptr;
        ASSERT_EQ(DiskInfoGetWithTemperature("/dev/sda", &raw), 1);
        UniqueDiskInfo info(raw);
        EXPECT_EQ(info->temperature, 44);
        EXPECT_EQ(DiskInfoGetWithTemperature("vda", &raw), -1);
    });
    EXPECT_TRUE(box.SyslogHas("fail to get disk information"));
}

TEST_F(DiskTemperature, MappedDeviceRunsWhileOneOfItsDisksRuns)
{
    const std::string a = Sata("sda", 0);
    Sata("sdb", 1);
    Sata("sdc", 2, {.state = "offline"});
    const std::string d = Sata("sdd", 3);
    sysfs.AddMapped("dm-0", "253:0", {"sda", "sdb"});
    sysfs.AddMapped("dm-1", "253:1", {"sdc", "sdd"});
    sysfs.ProcDevices("Block devices:\n  8 sd\n253 device-mapper\n");
    // A disk whose state cannot be read is passed over.
    box.Remove(a + "/../../state");
    box.Remove(d + "/../../state");
    InAppliance(box, [] {
        // dm-0 has sda without a readable state and sdb running, which is enough for 1; dm-1 has
        // sdc offline and sdd unreadable, so no running disk is left.
        EXPECT_EQ(DiskIsRunning("/dev/dm-0"), 1);
        EXPECT_EQ(DiskIsRunning("/dev/dm-1"), 0);
        EXPECT_EQ(DiskIsRunning("/dev/sdb"), 1);
        EXPECT_EQ(DiskIsRunning("/dev/sdc"), 0);
        EXPECT_EQ(DiskIsRunning("/dev/sdz"), 0);
        EXPECT_EQ(DiskIsRunning(nullptr), 0);
    });
}

TEST_F(DiskTemperature, SctSupportProbeReadsIdentifyWord206)
{
    Sata("sda", 0);
    Sata("sdb", 1);
    auto identify = [this](const std::string &disk, std::uint16_t word206) {
        const Page p = IdentifyPage({.words = {{206, word206}}});
        // A string built from two iterators keeps the page's zero bytes, which a C string would
        // end at.
        box.WriteFile("/run/platform/sg3_utils/" + disk + ".identify", std::string(p.begin(), p.end()));
    };
    // The two values differ in bit 0 alone, the SCT support bit: 0x3d has it set, 0x3c does not.
    identify("sda", 0x003d);
    identify("sdb", 0x003c);
    InAppliance(box, [] {
        EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sda"), 0) << "the box does not take SCT commands";
    });
    EXPECT_EQ(ToolArgs("sg_sat_identify"), "");
    Info("support_sct_cmd=\"yes\"\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        disks.Add("/dev/sdb").identify = IdentifyPage({});
        EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sda"), 1);
        EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sdb"), 0);
        EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sdc"), 0) << "no such disk";
        EXPECT_EQ(DiskSctCmdSupportProbe(nullptr), 0);
    });
    EXPECT_EQ(ToolArgs("sg_sat_identify").substr(0, 9), "/dev/sda\n");
    // A rule turns SCT off for the model.
    box.WriteFile(ZARN_DISK_ACTION_FILE, "<disk_control><disk model=\"ST4000\">sct_off</disk></disk_control>\n");
    // The earlier probes left arguments here; unless they are removed, the empty record expected
    // below could not show that the rule is applied before the tool runs.
    box.Remove("/run/platform/sg3_utils/sg_sat_identify.args");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        EXPECT_EQ(DiskSctOffActionGet("/dev/sda"), 1);
        EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sda"), 0);
    });
    EXPECT_EQ(ToolArgs("sg_sat_identify"), "");
    Info("supportsas=\"yes\"\n");
    InAppliance(box, [] { EXPECT_EQ(DiskSctCmdSupportProbe("/dev/sdb"), 0) << "a SAS box: not a SATA disk"; });
}

class DiskStatusDebug : public DiskTemperature {};

// The file holds an override for sda's serial, but support_disk_status_debug is not set. The
// readers then return 0, leave v at -1 and send no command, not even to learn the serial. A null
// device is still an error.
TEST_F(DiskStatusDebug, DisabledReadersLeaveTheDiskAlone)
{
    Sata("sda", 0);
    box.WriteFile(ZARN_DISK_STATUS_DEBUG, "[WD-WCC4E1234567]\ntemp=35\nunc=3\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        int v = -1;
        char buf[128];
        DiskSmartInfo *list = nullptr;
        EXPECT_EQ(DiskStatusDebugValueGet("/dev/sda", "temp", buf), 0);
        EXPECT_EQ(DiskStatusDebugTempGet("/dev/sda", &v), 0);
        EXPECT_EQ(DiskStatusDebugUncGet("/dev/sda", &v), 0);
        EXPECT_EQ(DiskStatusDebugLifeGet("/dev/sda", &v), 0);
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sda", &v), 0);
        EXPECT_EQ(DiskStatusDebugAdvCodeGet("/dev/sda", buf, sizeof buf), 0);
        EXPECT_EQ(DiskStatusDebugSmartInfoGet("/dev/sda", &list), 0);
        EXPECT_EQ(v, -1);
        EXPECT_TRUE(disks.Sent().empty());
        EXPECT_EQ(DiskStatusDebugValueGet(nullptr, "temp", buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskStatusDebug, OverridesOfTheDisksSection)
{
    Info("support_disk_status_debug=\"yes\"\n");
    Sata("sda", 0);
    Sata("sdb", 1);
    Sata("sdc", 2);
    // In smart_info an entry starts with ;# and holds four comma-separated fields, the last of
    // which arrives in szRaw: 36 for Temperature_Celsius.
    box.WriteFile(ZARN_DISK_STATUS_DEBUG, "[WD-WCC4E1234567]\n"
                                          "smart_test=damage\nunc=12\nlife=abc\ntemp=35\nadv_code=AD01\n"
                                          "smart_info=;#Raw_Read_Error_Rate, 100, 99, 0;#Temperature_Celsius, 64, 50, 36\n"
                                          "[SER B]\nsmart_test=passed\nlife=99999999999\nsmart_info=\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sda").identify = IdentifyPage({});
        disks.Add("/dev/sdb").identify = IdentifyPage({.serial = "SER B"});
        disks.Add("/dev/sdc").identify = IdentifyPage({.serial = "SER C"});
        int v = -1;
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sda", &v), 1);
        EXPECT_EQ(v, 4);
        EXPECT_EQ(DiskStatusDebugUncGet("/dev/sda", &v), 1);
        EXPECT_EQ(v, 12);
        v = -1;
        EXPECT_EQ(DiskStatusDebugLifeGet("/dev/sda", &v), 0) << "not a number";
        EXPECT_EQ(v, -1);
        EXPECT_EQ(DiskStatusDebugTempGet("/dev/sda", &v), 1);
        EXPECT_EQ(v, 35);
        char code[8] = {};
        EXPECT_EQ(DiskStatusDebugAdvCodeGet("/dev/sda", code, sizeof code), 1);
        EXPECT_STREQ(code, "AD01");
        DiskSmartInfo *list = nullptr;
        ASSERT_EQ(DiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->szName, "Raw_Read_Error_Rate");
        ASSERT_NE(list->next, nullptr);
        EXPECT_STREQ(list->next->szRaw, "36");
        // The caller owns the returned list and frees it, after the last look at its nodes.
        DiskSmartInfoListFree(list);

        // The serial's blank is "_" as the disk layer reports it.
        v = -1;
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sdb", &v), 0);
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sdc", &v), 0) << "no section";
        // A disk that cannot be read gives -1 and an error code, while a known disk without a
        // section gives 0.
        EXPECT_EQ(DiskStatusDebugValueGet("/dev/sdd", "temp", code), -1) << "no disk";
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_EXTERNAL);
    });
    // Under the name with an underscore the section is found. Its life value 99999999999 is above
    // 2147483647, the largest 32-bit int.
    box.WriteFile(ZARN_DISK_STATUS_DEBUG, "[SER_B]\nsmart_test=passed\nlife=99999999999\nsmart_info=\n");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sdb").identify = IdentifyPage({.serial = "SER B"});
        int v = -1;
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sdb", &v), 0);
        EXPECT_EQ(v, 0) << "an unknown text stores 0";
        v = -1;
        EXPECT_EQ(DiskStatusDebugLifeGet("/dev/sdb", &v), 0) << "out of range";
        // The pointer is a marker that must not be dereferenced; a null afterwards proves that the
        // call wrote it.
        DiskSmartInfo *list = reinterpret_cast<DiskSmartInfo *>(0x1);
        EXPECT_EQ(DiskStatusDebugSmartInfoGet("/dev/sdb", &list), 1);
        EXPECT_EQ(list, nullptr) << "an empty value is an empty list";
    });
    // Only root's own file counts: another user's is no override at all.
    Must(box.Sh("chown 65534 /tmp/.disk_status_debug"), "chown");
    InAppliance(box, [] {
        FixtureDisks disks;
        disks.Add("/dev/sdb").identify = IdentifyPage({.serial = "SER B"});
        // The previous run turned the same text into 0, so v staying at -1 shows that the file was
        // not used.
        int v = -1;
        EXPECT_EQ(DiskStatusDebugSmartTestGet("/dev/sdb", &v), 0);
        EXPECT_EQ(v, -1);
    });
}

} // namespace
} // namespace zarn::test
