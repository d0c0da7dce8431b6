// Disk-action rules matched against the disks of a fixture appliance: model,
// build ranges, firmware, vendor, adapter card and location.
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/disk_layer_box.h"
#include "zarn/hardware.h"

namespace zarn::test {
namespace {

// Writes rule files into a fixture appliance and checks which actions DiskActionGet picks for an
// internal disk, a disk in an expansion unit and an M.2 card disk. SetUp lays out the disks and a
// build number; a test then writes its rules from outside and asks from a body, in which a Disks
// object has to be alive for the disks to answer IDENTIFY. Get turns the returned linked list into
// plain values and frees it, so the tests can compare the bit mask and the order of the entries
// without owning memory.
struct Actions {
    int rc = -1;
    unsigned mask = 0;
    std::vector<std::pair<int, std::string>> list; // action, extra_info
};

// The list pointer starts out null because DiskActionGet refuses one that is already in use. The
// entries are copied before the list is freed, and the free has to set the pointer back to null.
Actions Get(const char *disk)
{
    Actions a;
    DISK_ACTION_LIST *list = nullptr;
    a.rc = DiskActionGet(disk, &a.mask, &list);
    for (const DISK_ACTION_LIST *n = list; n; n = n->next) a.list.emplace_back(n->action, n->szExtraInfo);
    DiskActionListFree(&list);
    EXPECT_EQ(list, nullptr);
    return a;
}

class DiskActions : public DiskLayerTest {
protected:
    void SetUp() override
    {
        DiskLayerTest::SetUp();
        Ports();
        M2Card();
        Unit("/dev/sdf");
        Sata("sda", 0, {.model = "WDC WD40EFRX-68N32N0"});
        Sata("sdf", 1, {.model = "ZR8000", .vendor = "Zarnova"});
        M2Disk("nvc1", 4, 7, {.model = "ZN1000 M.2"});
        Build(42218);
    }
    void Build(int build) const
    {
        box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile().Build(build).Text());
    }
    void Rules(const std::string &body) const
    {
        // Adds the root element, so callers pass only the disk elements. An empty body gives a
        // well-formed file without rules.
        box.WriteFile(ZARN_DISK_ACTION_FILE, "<?xml version=\"1.0\"?>\n<disk_control>\n" + body + "</disk_control>\n");
    }
    // The box's disks answering IDENTIFY.
    struct Disks : FixtureDisks {
        Disks()
        {
            // All three get the same default page, so a firmware rule for all models treats them
            // alike.
            for (const char *node : {"/dev/sda", "/dev/sdf", "/dev/nvc1"}) Add(node).identify = IdentifyPage({});
        }
    };
};

TEST_F(DiskActions, EachConditionOfARule)
{
    // Each rule names a different action, so a bit in the mask tells which rule matched. At build
    // 42218 the range "42000-$" applies, its end being open, while "1-41999" does not.
    Rules("<disk model=\"ALL\" extra_info=\"every disk\">NCQ_OFF</disk>\n"
          "<disk model=\"WD40\" version=\"25000-25999,42000-$\" extra_info=\"range\">APM_254</disk>\n"
          "<disk model=\"WD40\" version=\"1-41999\">APM_255</disk>\n"
          "<disk model=\"all\" firmware=\"82.00a\">WD_IDLE_CHECK</disk>\n"
          "<disk model=\"all\" firmware=\"99\">WD_IDLE_OFF</disk>\n"
          "<disk model=\"ALL\" vendor=\"^Zarn\">WCACHE_OFF</disk>\n"
          "<disk model=\"ALL\" vendor=\"Western\">HIBERNATION_OFF</disk>\n"
          "<disk model=\"ALL\" adaptercard=\"" M2_CARD_NAME_0 "\">TRIM_OFF</disk>\n"
          "<disk model=\"ALL\" adaptercard=\"ON-BOARD\">DZAT_OFF</disk>\n"
          "<disk model=\"ALL\" internal=\"yes\">DSLEEP_OFF</disk>\n"
          "<disk model=\"ALL\" eunit=\"dx420\">sct_off</disk>\n"
          "<disk model=\"ALL\" eunit=\"RX\">EPC_OFF</disk>\n"
          "<disk model=\"ALL\" eunit=\"ALL\" extra_info=\"units\">TIMEOUT_15</disk>\n"
          "<disk model=\"ALL\" internal=\"1\" eunit=\"ALL\">TIMEOUT_23</disk>\n"
          "<disk model=\"^ZR\">NO_SUCH_ACTION</disk>\n"
          "<disk model=\"^ZN1000 M\\.2\">START_STOP</disk>\n"
          "<disk model=\"M\\.2$\" extra_info=\"the end of the model never matches\">DUMMY</disk>\n");
    InAppliance(box, [] {
        Disks disks;
        auto bits = [](std::initializer_list<int> actions) {
            unsigned m = 0;
            // An action's number is its bit position in the mask, not a mask value itself.
            for (int a : actions) m |= 1u << a;
            return m;
        };
        const Actions a = Get("/dev/sda");
        ASSERT_EQ(a.rc, 0);
        // "WD40" is found in the middle of "WDC WD40EFRX-68N32N0", so a model expression without
        // an anchor may match anywhere. The unit and adapter card rules add nothing for this disk.
        EXPECT_EQ(a.mask, bits({DISK_ACTION_NCQ_OFF, DISK_ACTION_APM_254, DISK_ACTION_WD_IDLE_CHECK,
                                DISK_ACTION_HIBERNATION_OFF, DISK_ACTION_DSLEEP_OFF}));
        ASSERT_EQ(a.list.size(), 5u);
        EXPECT_EQ(a.list[0], (std::pair<int, std::string>{DISK_ACTION_NCQ_OFF, "every disk"}));
        EXPECT_EQ(a.list[1], (std::pair<int, std::string>{DISK_ACTION_APM_254, "range"}));

        const Actions f = Get("/dev/sdf");
        ASSERT_EQ(f.rc, 0);
        // The unit name "dx420" and the action "sct_off" are accepted in lower case, while the
        // unit "RX" does not match. The NO_SUCH_ACTION rule fits this model, yet it sets no bit
        // and does not make the call fail.
        EXPECT_EQ(f.mask, bits({DISK_ACTION_NCQ_OFF, DISK_ACTION_WD_IDLE_CHECK, DISK_ACTION_WCACHE_OFF,
                                DISK_ACTION_SCT_OFF, DISK_ACTION_TIMEOUT_15, DISK_ACTION_TIMEOUT_23}))
            << "\"internal\" with \"eunit\" is a unit rule";
        // Entries keep the order of the file, and the unknown action after this one leaves no
        // entry. A rule without extra_info gives an empty string.
        EXPECT_EQ(f.list.back(), (std::pair<int, std::string>{DISK_ACTION_TIMEOUT_23, ""}));
        EXPECT_EQ(DiskSctOffActionGet("/dev/sdf"), 1);
        EXPECT_EQ(DiskSctOffActionGet("/dev/sda"), 0);

        const Actions n = Get("/dev/nvc1");
        ASSERT_EQ(n.rc, 0);
        EXPECT_EQ(n.mask, bits({DISK_ACTION_NCQ_OFF, DISK_ACTION_WD_IDLE_CHECK, DISK_ACTION_TRIM_OFF,
                                DISK_ACTION_START_STOP}))
            << "a card disk is no internal-bay disk";
    });
}

TEST_F(DiskActions, BuildOutsideTheRanges)
{
    // Lies one above the end of the first range and below the start of the second, so APM_254 must
    // stay out. The range 26000-26000 shows that both ends are included.
    Build(26000);
    Rules("<disk model=\"ALL\" version=\"25000-25999,42000-$\">APM_254</disk>\n"
          "<disk model=\"ALL\" version=\"26000-26000\">APM_255</disk>\n");
    InAppliance(box, [] {
        Disks disks;
        const Actions a = Get("/dev/sda");
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.mask, 1u << DISK_ACTION_APM_255);
    });
}

TEST_F(DiskActions, CustomRulesOfTheModelFollowTheBaseRules)
{
    Rules("<disk model=\"ALL\">NCQ_OFF</disk>\n");
    // The file name carries the appliance's unique name, zarn_x86_64_nxm4, so these rules belong
    // to that model alone.
    box.WriteFile("/var/lib/diskaction/zarn_x86_64_nxm4_diskaction_custom.xml",
                  "<disk_control_custom><disk model=\"WD40\" extra_info=\"custom\">DSL_OFF</disk></disk_control_custom>");
    InAppliance(box, [] {
        Disks disks;
        const Actions a = Get("/dev/sda");
        ASSERT_EQ(a.rc, 0);
        // Shifts bind tighter than |, so this is the union of the two single bits.
        EXPECT_EQ(a.mask, 1u << DISK_ACTION_NCQ_OFF | 1u << DISK_ACTION_DSL_OFF);
        ASSERT_EQ(a.list.size(), 2u);
        EXPECT_EQ(a.list[1].second, "custom");
    });
    box.WriteFile("/var/lib/diskaction/zarn_x86_64_nxm4_diskaction_custom.xml", "<disk_control_custom/>");
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(Get("/dev/sda").mask, 1u << DISK_ACTION_NCQ_OFF) << "an empty custom file is ignored";
    });
}

TEST_F(DiskActions, FailuresFreeTheListAndSayWhy)
{
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(Get("/dev/sda").rc, -1) << "no base rules";
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_RULE_FILE);
    });
    EXPECT_TRUE(box.SyslogHas("Error: unable to parse file [/var/lib/diskaction/diskaction.xml]"));
    // A base file with no rules is an error, whereas an empty custom file is merely passed over.
    Rules("");
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(Get("/dev/sda").rc, -1) << "a base file without rules";
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_RULE_FILE);
    });
    Rules("<disk model=\"ALL\">NCQ_OFF</disk>\n");
    InAppliance(box, [] {
        // Asked before Disks is constructed on purpose: the rules are valid here and only the
        // IDENTIFY answer is lacking.
        EXPECT_EQ(Get("/dev/sda").rc, -1) << "the disk does not answer IDENTIFY";
        Disks disks;
        EXPECT_EQ(Get("/dev/sdz").rc, -1) << "no such disk";
        // A list that is not empty stays the caller's.
        DISK_ACTION_LIST mine{DISK_ACTION_DUMMY, nullptr, "mine"};
        DISK_ACTION_LIST *list = &mine;
        unsigned mask = 77;
        // The entry lives on the stack, so the refusal must neither free it nor link anything to
        // it. The checks below look at both the pointer and the text.
        EXPECT_EQ(DiskActionGet("/dev/sda", &mask, &list), -1);
        EXPECT_EQ(list, &mine);
        EXPECT_STREQ(mine.szExtraInfo, "mine");
        EXPECT_EQ(DiskActionGet(nullptr, &mask, &list), -1);
    });
    EXPECT_TRUE(box.SyslogHas("SmartFirmAndSerialRead error /dev/sda"));
    EXPECT_TRUE(box.SyslogHas("Get Disk Model Error /dev/sdz"));
    EXPECT_TRUE(box.SyslogHas("Invalid parameter."));
    // The base rules are still in place, so the failure comes from the build number, which is not
    // numeric.
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"new\"\n");
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(Get("/dev/sda").rc, -1);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get NXM Version new"));
}

} // namespace
} // namespace zarn::test
