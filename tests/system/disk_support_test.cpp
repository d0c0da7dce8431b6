// Device-mapper disks, the adapter-card support list and the expansion-unit
// disk list over fixture sysfs trees.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hw_seams.h"
#include "system/disk_fixture.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

// The tests lay out sysfs, proc and settings files first, then make the library calls inside
// InAppliance, and read the syslog or the files left behind once that has returned. DiskSupport
// supplies plain SCSI disks for the mapped-device tests, while AdapterCardSupport writes a card
// matrix before its tests run. List results arrive through a raw pointer that a UniqueSzList then
// owns; Names copies such a list into a vector for comparison and gives an empty vector for a null
// list.
std::vector<std::string> Names(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; l && i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

int gSleeps = 0;
// Stands in for the real wait and ignores its length, so the retries of a device that never
// settles cost the test no time.
void CountSleep(std::chrono::microseconds) { ++gSleeps; }

class DiskSupport : public DiskBoxTest {
protected:
    void Disks(const std::vector<std::string> &names) const
    {
        int host = 0;
        for (const auto &n : names) {
            ScsiDisk d;
            d.name = n;
            d.host = host;
            // The increment sits between two uses of host: the first disk gets host 0, port 1 and
            // device number 8:16, the second host 1, port 2 and 8:32. Moving a line changes the
            // numbers.
            d.ata_port = ++host;
            d.block.dev = "8:" + std::to_string(16 * host);
            sysfs.AddScsiDisk(d);
        }
    }
};

TEST_F(DiskSupport, MappedDeviceListsItsPhysicalDisks)
{
    Disks({"sda", "sdb", "sdc", "sdd", "sde"});
    sysfs.AddMapped("dm-0", "253:0", {"sda", "sdb"});
    sysfs.AddMapped("dm-1", "253:1", {"sdc", "sdd", "sde"});
    // Major 253 here matches the 253:0 and 253:1 given to the mapped devices; the next test leaves
    // this line out and dm-0 no longer counts as mapped.
    sysfs.ProcDevices("Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n253 device-mapper\n");
    Info("support_multipath=\"yes\"\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsDeviceMapper("/dev/dm-0"), 1);
        EXPECT_EQ(DiskIsDeviceMapper("sda"), 0);
        EXPECT_EQ(DiskIsDeviceMapper("sdz"), 0);
        EXPECT_EQ(DiskIsDeviceMapper(nullptr), 0);

        SzList *raw = nullptr;
        ASSERT_EQ(DmSlaveDiskListGet("/dev/dm-0", &raw), 0);
        UniqueSzList slaves(raw);
        auto names = Names(slaves.get());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdb"}));

        raw = nullptr;
        // A partition of a plain disk resolves to that disk: sdc3 gives sdc.
        ASSERT_EQ(DmSlaveDiskListGet("/dev/sdc3", &raw), 0);
        UniqueSzList self(raw);
        EXPECT_EQ(Names(self.get()), (std::vector<std::string>{"sdc"}));

        // Three slaves never settle: 22 listings, one wait between each two.
        zarn::hw::SleepSet(CountSleep);
        // raw still points at the list self owns, so it has to be cleared for the null check after
        // the failing call to mean anything.
        raw = nullptr;
        EXPECT_EQ(DmSlaveDiskListGet("dm-1", &raw), -1);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(gSleeps, 21);

        raw = nullptr;
        ASSERT_EQ(DiskListFromDevice("/dev/dm-0", &raw), 0);
        UniqueSzList multipath(raw);
        EXPECT_EQ(multipath.get()->count, 2);
        char first[32] = {};
        EXPECT_EQ(MultipathDiskNameGet("/dev/sdd1", first, sizeof first), 0);
        EXPECT_STREQ(first, "sdd");
        EXPECT_EQ(DmSlaveDiskListGet(nullptr, &raw), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to opendir /sys/block/dm-1/slaves/"));
    EXPECT_TRUE(box.SyslogHas("Invaild Argument ((((void *)0) != szDevice))=[0]"));
}

// The settings leave multipath out, so dm-0 comes back under its own name although sysfs gives it
// the slave sda.
TEST_F(DiskSupport, WithoutMultipathTheDeviceIsItsOwnDisk)
{
    Disks({"sda"});
    sysfs.AddMapped("dm-0", "253:0", {"sda"});
    sysfs.ProcDevices("Block devices:\n  8 sd\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskIsDeviceMapper("dm-0"), 0); // no device-mapper line
        SzList *raw = nullptr;
        ASSERT_EQ(DiskListFromDevice("/dev/dm-0", &raw), 0);
        UniqueSzList l(raw);
        EXPECT_EQ(Names(l.get()), (std::vector<std::string>{"dm-0"}));
        char name[32];
        EXPECT_EQ(MultipathDiskNameGet("/dev/sda2", name, sizeof name), 0);
        EXPECT_STREQ(name, "sda");
    });
}

class AdapterCardSupport : public DiskBoxTest {
protected:
    void SetUp() override
    {
        DiskBoxTest::SetUp();
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", "ZN4000-j\n");
        // A section stands for a card and a disk type, and its keys are models. The version text
        // ZN4000-j is answered by the key ZN4000, and YES in capitals counts like yes.
        box.WriteFile(ZARN_ADAPTER_CARDS_MATRIX, "[" M2_CARD_NAME_0 "_sup_sata]\nZN4000=yes\nZN2000=no\n"
                                                 "[" M2_CARD_NAME_0 "_sup_nvme]\nZN4000=YES\n"
                                                 "[" M2_CARD_NAME_1 "_sup_sata]\nZN4000=no\n"
                                                 "[" M2_CARD_NAME_2 "_sup_sata]\nZN2000=yes\n");
    }
};

TEST_F(AdapterCardSupport, TheRunningModelsAnswersAreKeptInTheRuntimeList)
{
    InAppliance(box, [] {
        EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_0, ZARN_ADAPTER_CARD_SUP_SATA), 1);
        EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_0, ZARN_ADAPTER_CARD_SUP_NVME), 1);
        EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_1, ZARN_ADAPTER_CARD_SUP_SATA), 0);
        EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_2, ZARN_ADAPTER_CARD_SUP_SATA), 0); // model not listed
        EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_3, ZARN_ADAPTER_CARD_SUP_SATA), -1); // no such section
        EXPECT_EQ(AdapterCardSupportGet(nullptr, ZARN_ADAPTER_CARD_SUP_SATA), -1);
    });
    std::string list = box.ReadFile(ZARN_ADAPTER_CARDS_RUNTIME);
    EXPECT_NE(list.find(M2_CARD_NAME_2 "_sup_sata"), std::string::npos) << list;
    // Written through a temporary file that replaced it: nothing else is left.
    EXPECT_EQ(box.Sh("ls /run | grep -c adapter_cards").out, "1\n");
    struct stat st{};
    ASSERT_EQ(stat(box.Path(ZARN_ADAPTER_CARDS_RUNTIME).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Once there, the list answers, whatever the matrix says now.
    box.WriteFile(ZARN_ADAPTER_CARDS_MATRIX, "[" M2_CARD_NAME_1 "_sup_sata]\nZN4000=yes\n");
    // The matrix now says yes, so the 0 has to come from the list written by the first run.
    InAppliance(box, [] { EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_1, ZARN_ADAPTER_CARD_SUP_SATA), 0); });
}

TEST_F(AdapterCardSupport, WithoutTheMatrixNothingIsSupportedOrWritten)
{
    box.Remove(ZARN_ADAPTER_CARDS_MATRIX);
    InAppliance(box, [] { EXPECT_EQ(AdapterCardSupportGet(M2_CARD_NAME_0, ZARN_ADAPTER_CARD_SUP_SATA), -1); });
    // A list left behind by a failed run would answer later calls, as the test above shows, so
    // failure must write none.
    EXPECT_FALSE(box.Exists(ZARN_ADAPTER_CARDS_RUNTIME));
    EXPECT_TRUE(box.SyslogHas(ZARN_ADAPTER_CARDS_MATRIX " does not exist!"));
    EXPECT_TRUE(box.SyslogHas("failed to generate supported list conf"));
}

TEST_F(AdapterCardSupport, DisksOffTheCardsAreUsableWithoutReadingAnyFile)
{
    box.Remove(ZARN_ADAPTER_CARDS_MATRIX);
    const std::string slot = "pci0000:00/0000:00:01.0/0000:01:00.0";
    sysfs.AddPci(slot, M2CardIds(1));
    ScsiDisk d;
    d.name = "nvc1";
    // The controller path starts with the slot's path, which places nvc1 on the card; sda and nvc9
    // have no sysfs entry here and still pass.
    d.controller = slot + "/0000:02:00.0/0000:03:00.0";
    sysfs.AddScsiDisk(d);
    InAppliance(box, [] {
        EXPECT_EQ(DiskCheckValid("sda"), 1);
        EXPECT_EQ(DiskCheckValid("/dev/nvc9"), 1); // on-board position
        EXPECT_EQ(DiskCheckValid("nvc1"), -1);     // on a card, and the list cannot be had
        EXPECT_EQ(DiskCheckValid(nullptr), -1);
    });
    EXPECT_FALSE(box.Exists(ZARN_ADAPTER_CARDS_RUNTIME));
}

// Hosts are added as 3, 1, 2, 4 while the expected names run 1, 3, 4. Host 2 has no list and adds
// nothing, quotes around a value are optional, and host 4's list ends at the semicolon, giving sdq
// without sdr.
TEST_F(DiskSupport, ExpansionUnitHostsListTheirDisksInHostOrder)
{
    sysfs.HostInfo(3, "vendorid=0x1b4b\nzarn_device_list=\"/dev/sdk,/dev/sdl\"\n");
    sysfs.HostInfo(1, "zarn_device_list=/dev/sdf,/dev/sdg\n");
    sysfs.HostInfo(2, "vendorid=0x1b4b\n");
    sysfs.HostInfo(4, "zarn_device_list=\"/dev/sdq;/dev/sdr\"\n");
    // Of the five listed disks just these two have a node, which is why the open check leaves sdg
    // and sdk.
    box.WriteFile("/dev/sdg", "");
    box.WriteFile("/dev/sdk", "");
    InAppliance(box, [] {
        char buf[64] = "junk";
        EXPECT_EQ(EunitDiskListGet(0, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "sdf sdg sdk sdl sdq ");
        // With the open check only nodes that open for reading and writing.
        EXPECT_EQ(EunitDiskListGet(1, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "sdg sdk ");
        // Two names with their blanks take 8 bytes and a third would need 12 plus the terminator,
        // so ten bytes are refused instead of passing off a shortened list as success.
        char small[10];
        EXPECT_EQ(EunitDiskListGet(0, small, sizeof small), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NO_ROOM);
        EXPECT_EQ(EunitDiskListGet(0, nullptr, 10), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskSupport, NoHostWithADeviceListGivesAnEmptyFailure)
{
    sysfs.HostInfo(0, "vendorid=0x1b4b\n");
    InAppliance(box, [] {
        char buf[64] = "junk";
        EXPECT_EQ(EunitDiskListGet(0, buf, sizeof buf), -1);
        EXPECT_STREQ(buf, "");
    });
}

} // namespace
} // namespace zarn::test
