// Port types, the port enumeration, M.2 adapter cards and disk paths over
// fixture sysfs trees.
#include <algorithm>
#include <string>
#include <vector>

#include "system/disk_fixture.h"
#include "zarn/core.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

// Switches of the cards in the test box's slots, and the on-board SATA
// controller.
constexpr const char *kSlot1 = "pci0000:00/0000:00:01.0/0000:01:00.0";
constexpr const char *kSlot2 = "pci0000:00/0000:00:01.1/0000:05:00.0";
constexpr const char *kSlot3 = "pci0000:00/0000:00:1c.0/0000:09:00.0";
constexpr const char *kOnBoard = "pci0000:00/0000:00:17.0";

std::vector<std::string> Names(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

// A ZN4000 box with cards 0, 1 and 3 in its slots and port masks for the sd names. A test lays out
// whatever disks it needs first, then calls the library inside InAppliance.
class DiskPorts : public DiskBoxTest {
protected:
    void SetUp() override
    {
        DiskBoxTest::SetUp();
        box.WriteFile("/proc/sys/kernel/zarn_hw_version", "ZN4000\n");
        // Bit n stands for the sd name of zero-based index n: 0xf is sda to sdd, 0x30 is sde and
        // sdf, 0x100 is sdi, and 0x30000 is sdq and sdr. Index 10, sdk, has no bit in any mask.
        Info("usbportcfg=\"0x30000\"\ninternalportcfg=\"0xf\"\nesataportcfg=\"0x30\"\ncacheportcfg=\"0x100\"\n");
        // Card 0 may carry SATA disks on ZN4000 and card 1 may not. Card 2 lists only ZN2000, and
        // card 3 has only an NVMe section.
        box.WriteFile(ZARN_ADAPTER_CARDS_MATRIX, "[" M2_CARD_NAME_0 "_sup_sata]\nZN4000=yes\nZN2000=no\n"
                                                 "[" M2_CARD_NAME_1 "_sup_sata]\nZN4000=no\n"
                                                 "[" M2_CARD_NAME_2 "_sup_sata]\nZN2000=yes\n"
                                                 "[" M2_CARD_NAME_3 "_sup_nvme]\nZN4000=yes\n");
        sysfs.AddPci(kSlot1, M2CardIds(0));
        sysfs.AddPci(kSlot2, M2CardIds(1));
        sysfs.AddPci(kSlot3, M2CardIds(3));
    }

    // A SATA disk behind a card's switch (downstream port, controller).
    void CardDisk(const std::string &name, const std::string &sw, int port, int host) const
    {
        ScsiDisk d;
        d.name = name;
        // The remainder keeps the made-up bus number at two digits: host 10 gives 0000:00:00.0 and
        // host 13 gives 0000:03:00.0. Hosts behind one switch therefore need different last
        // digits.
        d.controller = sw + "/0000:0" + std::to_string(host % 10) + ":00.0/0000:0a:00.0";
        d.ata_port = port;
        d.host = host;
        sysfs.AddScsiDisk(d);
    }
    void Disk(const std::string &name, int host) const { sysfs.AddSata(name, host, "ahci", kOnBoard); }
};

TEST_F(DiskPorts, EveryKindOfDeviceGetsItsPortType)
{
    CardDisk("nvc1", kSlot1, 1, 10); // card 0, supported on this model
    CardDisk("nvc2", kSlot2, 1, 11); // card 1, not supported
    Disk("nvc3", 12);                // on-board M.2 position
    // Bit 5 of the eSATA mask is set, so the mask alone would make sdf an eSATA port. The unit's
    // device list has to win for sdf to come out as DISK_PORT_EUNIT.
    sysfs.HostInfo(7, "zarn_device_list=\"/dev/sdf,/dev/sdg\"\n");
    InAppliance(box, [] {
        const std::pair<const char *, int> cases[] = {
            {"sda", DISK_PORT_INTERNAL},   {"/dev/sdb3", DISK_PORT_INTERNAL}, {"sde", DISK_PORT_ESATA},
            {"sdf", DISK_PORT_EUNIT},      {"sdq", DISK_PORT_USB},            {"/dev/zarnboot2", DISK_PORT_BOOT},
            {"isda", DISK_PORT_ISD},       {"sdi", DISK_PORT_CACHE},          {"sdk", DISK_PORT_SD_OTHER},
            {"mmcblk0p1", DISK_PORT_MMC},  {"sysd1", DISK_PORT_SYSD},         {"nvc1", DISK_PORT_CACHE},
            {"/dev/nvc1p2", DISK_PORT_CACHE}, {"nvc2", DISK_PORT_BLOCKED},    {"nvc3", DISK_PORT_CACHE},
            {"vda", DISK_PORT_UNKNOWN},
        };
        for (const auto &[name, type] : cases) EXPECT_EQ(DiskPortTypeGet(name), type) << name;
        EXPECT_EQ(DiskPortTypeGet(nullptr), DISK_PORT_UNKNOWN);
    });
    EXPECT_TRUE(box.SyslogHas("The device nvc2 is blocked"));
}

TEST_F(DiskPorts, UnitDisksAreToldApartByWholeNames)
{
    // "sdf" is no unit disk because the unit lists "sdff".
    sysfs.HostInfo(7, "zarn_device_list=\"/dev/sdff\"\n");
    // A plain text search for sdf in the list would also hit /dev/sdff. sdf must instead fall back
    // to its eSATA bit, 5, just as sde does with bit 4.
    InAppliance(box, [] {
        EXPECT_EQ(DiskPortTypeGet("sdf"), DISK_PORT_ESATA);
        EXPECT_EQ(DiskPortTypeGet("sde"), DISK_PORT_ESATA);
    });
}

TEST_F(DiskPorts, MasksAreReadPerUnitAboveTwentySixAndNeverPastBit63)
{
    box.WriteFile("/etc.defaults/zarninfo.conf",
                  "usbportcfg=\"0x1\"\nesataportcfg=\"0x1\"\ninternalportcfg=\"0xffffffffffffffff\"\n");
    InAppliance(box, [] {
        // The unit bit is index / 26 - 1: sdaa is index 26, hence bit 0, and sdba is 52, hence bit
        // 1. Internal bit 26 is set as well, so sdaa also shows that the unit bit wins.
        EXPECT_EQ(DiskPortTypeGet("sdaa"), DISK_PORT_EUNIT);   // unit bit 0
        EXPECT_EQ(DiskPortTypeGet("sdba"), DISK_PORT_INTERNAL); // index 52, unit bit 1 not set
        // The index is 2 * 26 + 12 = 64. Shifting a 64-bit value by 64 is undefined in C++, and on
        // x86 the count wraps to bit 0, which is set here, so an unchecked shift could answer
        // internal.
        EXPECT_EQ(DiskPortTypeGet("sdbm"), DISK_PORT_SD_OTHER); // index 64: no bit of its own
        EXPECT_EQ(DiskPortTypeGet("sdc"), DISK_PORT_INTERNAL);
    });
}

TEST_F(DiskPorts, WithoutAUsbMaskEverySdNameIsUnknownAndSaysSo)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "internalportcfg=\"0xf\"\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskPortTypeGet("sda"), DISK_PORT_UNKNOWN);
        EXPECT_EQ(DiskPortTypeGet("sdb"), DISK_PORT_UNKNOWN);
        EXPECT_EQ(DiskPortTypeGet("isda"), DISK_PORT_UNKNOWN);
    });
    const auto lines = box.Syslog();
    // Three lookups give three lines: the missing key is logged again for each name, and isda
    // needs the USB mask too.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.find("Get usbportcfg key from /etc.defaults/zarninfo.conf Error") !=
                                       std::string::npos;
                            }),
              3);
}

TEST_F(DiskPorts, EnumerationListsOneTypeSorted)
{
    Disk("sdb", 1);
    Disk("sda", 0);
    Disk("sde", 2);
    Disk("sdi", 3);
    CardDisk("nvc1", kSlot1, 1, 10);
    CardDisk("nvc2", kSlot2, 1, 11);
    sysfs.File("/sys/block/zarnboot/size", "1000\n");
    InAppliance(box, [] {
        // Returns the result code and stores the names in out. The list leaves its owner during
        // the call, because DiskPortEnum gets the address of the pointer and may store another one
        // there; reset then takes whatever came back, so it is freed once.
        auto list = [](int type, std::vector<std::string> *out) {
            UniqueSzList l(ZARNLIBCSzListAlloc(1024));
            SzList *p = l.release();
            const int rc = DiskPortEnum(type, &p);
            l.reset(p);
            *out = Names(l.get());
            return rc;
        };
        std::vector<std::string> names;
        EXPECT_EQ(list(DISK_PORT_INTERNAL, &names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdb"}));
        EXPECT_EQ(list(DISK_PORT_CACHE, &names), 0);
        // nvc2 is left out because its card is not supported on this model, which makes it
        // DISK_PORT_BLOCKED and not a cache disk. sdi comes from bit 8 of the cache mask.
        EXPECT_EQ(names, (std::vector<std::string>{"nvc1", "sdi"}));
        EXPECT_EQ(list(DISK_PORT_BOOT, &names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"zarnboot"}));
        // DiskPortTypeGet can answer DISK_PORT_SD_OTHER, as it does for sdk, yet that type cannot
        // be enumerated.
        EXPECT_EQ(list(DISK_PORT_SD_OTHER, &names), -1);
        EXPECT_EQ(list(DISK_PORT_UNKNOWN, &names), -1);

        UniqueSzList patterns(ZARNLIBCSzListAlloc(1024));
        SzList *p = patterns.release();
        ZARNLIBCSzListPush(&p, "/sys/block/nvc*");
        patterns.reset(p);
        const int blocked = DISK_PORT_BLOCKED;
        UniqueSzList only(ZARNLIBCSzListAlloc(1024));
        SzList *o = only.release();
        EXPECT_EQ(ZARNDiskPathGlobAndPortCheck(patterns.get(), &blocked, 1, &o), 0);
        only.reset(o);
        EXPECT_EQ(Names(only.get()), (std::vector<std::string>{"nvc2"}));
        UniqueSzList usable(ZARNLIBCSzListAlloc(1024));
        SzList *u = usable.release();
        EXPECT_EQ(DiskPortEnumM2Sata(&u), 0);
        usable.reset(u);
        EXPECT_EQ(Names(usable.get()), (std::vector<std::string>{"nvc1"}));
        // By now o points to a list that only owns again, so this call works on a borrowed pointer
        // and its outcome is not handed to another owner.
        EXPECT_EQ(ZARNDiskPathGlobAndPortCheck(patterns.get(), nullptr, 1, &o), -1);
    });
    EXPECT_TRUE(box.SyslogHas("disk port type doesn't exist"));
}

TEST_F(DiskPorts, SystemDisksComeInIndexOrderAndEachOnce)
{
    box.WriteFile("/etc.defaults/zarninfo.conf", "usbportcfg=\"0x30000\"\ninternalportcfg=\"0x4000003\"\n"); // sda, sdb, sdaa
    Disk("sda", 0);
    Disk("sdaa", 1);
    Disk("sdb", 2);
    InAppliance(box, [] {
        UniqueSzList l(ZARNLIBCSzListAlloc(1024));
        SzList *p = l.release();
        // A list the finder cannot search must not make the ordering loop.
        ZARNLIBCSzListSort(p, ZARN_SZLIST_SORT_UNICODE);
        // The names are sorted before they are compared, so this part proves which disks are
        // listed, not their order. The unsorted list below proves the order.
        ASSERT_EQ(DiskPortEnumSystemDisks(&p), 0);
        l.reset(p);
        std::vector<std::string> names = Names(l.get());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdaa", "sdb"}));

        UniqueSzList plain(ZARNLIBCSzListAlloc(1024));
        SzList *q = plain.release();
        ASSERT_EQ(DiskPortEnumSystemDisks(&q), 0);
        plain.reset(q);
        // By index the order is 0, 1, 26. Text order would put sdaa before sdb, as
        // DiskPortEnumInternalNoNvc does further down.
        EXPECT_EQ(Names(plain.get()), (std::vector<std::string>{"sda", "sdb", "sdaa"}));

        UniqueSzList none(ZARNLIBCSzListAlloc(1024));
        SzList *n = none.release();
        EXPECT_EQ(DiskPortEnumNoPattern(&n), 0);
        none.reset(n);
        EXPECT_EQ(none.get()->count, 0);
        UniqueSzList nvcless(ZARNLIBCSzListAlloc(1024));
        SzList *v = nvcless.release();
        EXPECT_EQ(DiskPortEnumInternalNoNvc(&v), 0);
        nvcless.reset(v);
        EXPECT_EQ(Names(nvcless.get()), (std::vector<std::string>{"sda", "sdaa", "sdb"}));
    });
}

// The lookup tells which card a device is on, not whether the card may be used: nvc2 still gives 1
// though card 1 is refused on ZN4000, and eth2 gives 2 though card 2 lists only ZN2000.
TEST_F(DiskPorts, AdapterCardsAreFoundFromTheDeviceUpToTheSwitch)
{
    CardDisk("nvc1", kSlot1, 1, 10);
    CardDisk("nvc2", kSlot2, 2, 11);
    CardDisk("sata1", kSlot3, 1, 13); // card 3 has no SATA slots
    Disk("nvc3", 12);
    NvmeDisk nvme;
    nvme.controller = std::string(kSlot3) + "/0000:0a:00.0/0000:0b:00.0";
    sysfs.AddNvmeDisk(nvme);
    const std::string slot4 = "pci0000:00/0000:00:1d.0/0000:0c:00.0";
    sysfs.AddPci(slot4, M2CardIds(2));
    // The network device sits two levels below the switch, like the disks: a downstream port, then
    // the controller. The walk upwards must pass both to reach card 2.
    sysfs.AddPci(slot4 + "/0000:0d:00.0/0000:0e:00.0", PciIds{.vendor = "0x8086", .device = "0x15b3"});
    sysfs.AddNet("eth2", slot4 + "/0000:0d:00.0/0000:0e:00.0");
    InAppliance(box, [&] {
        // nvc9 has no sysfs entry, yet it is expected as on-board like nvc3, while sdb, which has
        // none either, gives M2_CARD_NONE.
        const std::pair<const char *, int> cases[] = {
            {"nvc1", 0},        {"/dev/nvc1p1", 0}, {"nvc2", 1},  {"nvme0n1", 3}, {"nvme0n1p2", 3},
            {"sata1", M2_CARD_ONBOARD}, {"nvc3", M2_CARD_ONBOARD}, {"eth2", 2}, {"sdb", M2_CARD_NONE},
            {"nvc9", M2_CARD_ONBOARD},
        };
        for (const auto &[name, card] : cases) EXPECT_EQ(M2AdapterCardModelGet(name), card) << name;
        EXPECT_EQ(M2AdapterCardModelGet(nullptr), M2_CARD_NONE);
        EXPECT_EQ(M2AdapterCardModelGetByPciPath(("/sys/devices/" + std::string(kSlot2)).c_str()), 1);
        EXPECT_EQ(M2AdapterCardModelGetByPciPath(("/sys/devices/" + std::string(kOnBoard)).c_str()),
                  M2_CARD_ONBOARD);
        EXPECT_EQ(M2AdapterCardModelGetByPciPath(nullptr), M2_CARD_NONE);
        EXPECT_EQ(SysfsValueMatch(("/sys/devices/" + std::string(kSlot1) + "/vendor").c_str(), "0x111d"), 1);
        EXPECT_EQ(SysfsValueMatch(("/sys/devices/" + std::string(kSlot1) + "/vendor").c_str(), "0x1b21"), 0);
    });
}

TEST_F(DiskPorts, DiskPathsOfEveryKind)
{
    CardDisk("nvc1", kSlot1, 4, 10);
    Disk("nvc3", 12);
    // The slot is the number in the pci key that names the card's switch: kSlot1 ends in
    // 0000:01:00.0, so its disks are in slot 1. nvc3 is on a controller that neither key names.
    box.WriteFile(ZARN_EXTENSION_PORTS, "[pci]\npci1=\"0000:01:00.0\"\npci2=\"0000:05:00.0\"\n");
    sysfs.HostInfo(7, "zarn_device_list=\"/dev/sdf\"\n");
    InAppliance(box, [] {
        struct Case {
            const char *name;
            int rc;
            DiskPath path;
        };
        // The values are index, container, unit, partition and slot. The index counts from 1, so
        // sdb is 2 and sdq is 17, while nvc1 takes its ATA port, 4. sdaa has no bit in any mask
        // and still lands in the USB container. sdfa is index 6 * 26 = 156, so its unit bit is 156
        // / 26 - 1 = 5, which 0x30 has set, and that makes it unit 6.
        const Case cases[] = {
            {"sdb", 0, {2, DISK_CONTAINER_INTERNAL, 0, 0, -1}},
            {"/dev/sdb3", 0, {2, DISK_CONTAINER_INTERNAL, 0, 3, -1}},
            {"sde", 0, {5, DISK_CONTAINER_ESATA, 0, 0, -1}},
            {"sdf", 0, {6, DISK_CONTAINER_EUNIT, 6, 0, -1}},
            {"sdq", 0, {17, DISK_CONTAINER_USB, 0, 0, -1}},
            {"sysd2p1", 0, {2, DISK_CONTAINER_SYSD, 0, 1, -1}},
            {"nvc1", 0, {4, DISK_CONTAINER_CACHE, 0, 0, 1}},
            {"/dev/nvc1p2", 0, {4, DISK_CONTAINER_CACHE, 0, 2, 1}},
            {"zarnboot2", 0, {DiskNameToIndex("zarnboot2") + 1, DISK_CONTAINER_INTERNAL, 0, 2, -1}},
            {"sdaa", 0, {27, DISK_CONTAINER_USB, 0, 0, -1}},
            {"/dev/sdaa2", 0, {27, DISK_CONTAINER_USB, 0, 2, -1}},
            {"sdfa", 0, {0, DISK_CONTAINER_EUNIT, 6, 0, -1}}, // unit 6, no unit to place it in
            {"nvc3", -1, {}},
            {"nvc9p-2", -1, {}},
            {"vda", -1, {}},
        };
        for (const auto &c : cases) {
            // No expected field is -7, so a field that the parser leaves unwritten shows up as a
            // mismatch.
            DiskPath p{-7, -7, -7, -7, -7};
            ASSERT_EQ(DiskPathParse(c.name, &p), c.rc) << c.name;
            if (c.rc != 0) continue;
            EXPECT_EQ(p.index, c.path.index) << c.name;
            EXPECT_EQ(p.type, c.path.type) << c.name;
            EXPECT_EQ(p.unit, c.path.unit) << c.name;
            EXPECT_EQ(p.partition, c.path.partition) << c.name;
            EXPECT_EQ(p.slot, c.path.slot) << c.name;
        }
        EXPECT_EQ(DiskPathParse(nullptr, nullptr), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        int index = -1, slot = -1;
        // The numbers match the table rows for nvc1, and the partition suffix makes no difference
        // to them.
        EXPECT_EQ(DiskIndexAndSlotGet("/dev/nvc1p1", &index, &slot), 0);
        EXPECT_EQ(index, 4);
        EXPECT_EQ(slot, 1);
    });
    EXPECT_TRUE(box.SyslogHas("Unknown diskType"));
    EXPECT_TRUE(box.SyslogHas("disk index and slot remap failed"));
}

} // namespace
} // namespace zarn::test
