// Enumeration of the units cabled to the appliance over fixture SCSI hosts:
// assembly of multi-chip units, the fallbacks that find a later chip's unit,
// the sequence file, and the lookup of a disk's unit name and position.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/ebox_units.h"
#include "zarn/owners.h"

namespace {

using zarn::test::EboxUnits;
using zarn::test::InAppliance;
using zarn::test::ebox::ChipKind;
using zarn::test::ebox::Chips;

// EboxHostEnum turns the fixture's SCSI hosts into a list of units: a host with chip number 0
// starts a unit, later chips join one, and their device lists are put together in chip order. The
// tests add hosts, then enumerate or look up disks inside InAppliance and compare host numbers,
// device names, unit numbers and positions. A unit's handle heads a chain of chip handles through
// which its operations run. An enumerated list belongs to the caller, who frees it with
// EboxHostListFree. Devices copies a unit's names into a vector and treats a missing list as
// empty.
std::vector<std::string> Devices(const EboxHost *u)
{
    std::vector<std::string> out;
    for (int i = 0; u->device_list && i < u->device_list->count; ++i) out.push_back(ZARNLIBCSzListGet(u->device_list, i));
    return out;
}

// The walk starts at handle.chip because the unit's own handle is not one of its chips; the first
// chip is the chain's first element.
std::vector<unsigned> ChainHosts(const EboxHost *u)
{
    std::vector<unsigned> out;
    for (const EboxHandle *c = u->handle.chip; c; c = c->chip) out.push_back(c->host);
    return out;
}

// Gives an empty string for a negative index. The X filling makes bytes left over from before the
// call show up in a comparison; len must stay within the 64 bytes of buf.
std::string Name(const char *disk, EboxHost *list, int *index, int len = 32)
{
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    *index = EboxDiskUnitNameGet(disk, buf, len, list);
    return *index >= 0 ? std::string(buf) : std::string();
}

class EboxEnum : public EboxUnits {
protected:
    // A twelve-bay unit of four 3xxx chips, listed by the kernel as hosts 10,
    // 2, 3 and 7 (byte order), its first chip on host 3; and a four-bay unit.
    void CableTwelveBayAndFourBay(const std::string &sata = "ata5") const
    {
        // The third argument is the chip number: host 10 holds chip 3, host 2 chip 1, host 3 chip
        // 0 and host 7 chip 2. The shared sata_host ties the four together.
        AddHost(10, Chip("0x3726", "RX1200", "3", "/dev/sdk,/dev/sdl,/dev/sdm", {{"sata_host", sata}}));
        AddHost(2, Chip("0x3726", "RX1200", "1", "/dev/sde,/dev/sdf,/dev/sdg", {{"sata_host", sata}}));
        AddHost(3, Chip("0x3726", "RX1200", "0", "/dev/sdb,/dev/sdc,/dev/sdd", {{"sata_host", sata}}));
        AddHost(7, Chip("0x3726", "RX1200", "2", "/dev/sdh,/dev/sdi,/dev/sdj", {{"sata_host", sata}}));
        AddHost(5, Chip("0x9705", "DX420", "0", "/dev/sdq,/dev/sdr", {{"sata_host", "ata9"}, {"deepsleep_support", "yes"}}));
        box.MakeDir("/sys/class/scsi_host/host4"); // a host without a unit
        box.WriteFile("/sys/class/scsi_host/not-a-host", "");
    }
};

TEST_F(EboxEnum, TwelveBayUnitIsAssembledInChipOrderWhateverTheHostOrder)
{
    CableTwelveBayAndFourBay();
    InAppliance(box, [&] {
        EboxHost *list = nullptr;
        ASSERT_EQ(EboxHostEnum(&list), 2);
        // Cleanup frees the list on leaving the scope, also when a failed ASSERT returns early.
        zarn::Cleanup free_list = [&] { EboxHostListFree(list); };
        EboxHost *big = list;
        EboxHost *small = list->next;
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->next, nullptr);
        EXPECT_EQ(big->host, 3u);
        EXPECT_EQ(Devices(big), (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf",
                                                          "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj", "/dev/sdk",
                                                          "/dev/sdl", "/dev/sdm"}));
        EXPECT_EQ(ChainHosts(big), (std::vector<unsigned>{3, 2, 7, 10}));
        EXPECT_EQ(big->unit_no, 1u);
        EXPECT_EQ(big->deep_sleep, 0);
        EXPECT_STREQ(big->vendor_id, "0x1b4b");
        EXPECT_STREQ(big->device_id, "0x3726");
        EXPECT_EQ(std::string(big->host_path), "/sys/class/scsi_host/host3/");
        EXPECT_EQ(small->host, 5u);
        EXPECT_EQ(small->deep_sleep, 1);
        EXPECT_EQ(ChainHosts(small), (std::vector<unsigned>{5}));

        // Without a sequence file both units are number 1.
        int index = -1;
        // Three chips with three disks each come before sdk, which gives position 9.
        EXPECT_EQ(Name("/dev/sdk", list, &index), "RX1200-1");
        EXPECT_EQ(index, 9);
        EXPECT_EQ(Name("/dev/sdr", list, &index), "DX420-1");
        EXPECT_EQ(index, 1);
        EXPECT_EQ(Name("/dev/sdz", list, &index), "");
        EXPECT_EQ(index, -1);

        // The unit's operations go through its chips.
        EboxHandle &u = big->handle;
        EXPECT_EQ(u.MaxDiskGet(&u), 12);
        EXPECT_STREQ(u.UniqueGet(&u), "Zarnova-RX1200");
        EXPECT_EQ(u.IsSupportPowerBtnDisable(&u), 0);
        EXPECT_EQ(small->handle.IsSupportPowerBtnDisable(&small->handle), 1);
        char paths[512];
        ASSERT_EQ(u.DiskPathGet(&u, paths, sizeof paths), 1);
        EXPECT_STREQ(paths, "/dev/sdb,/dev/sdc,/dev/sdd,/dev/sde,/dev/sdf,/dev/sdg,/dev/sdh,/dev/sdi,/dev/sdj,"
                            "/dev/sdk,/dev/sdl,/dev/sdm");
        Chips chips;
        for (unsigned host : {3u, 2u, 7u, 10u}) chips.Host(host, ChipKind::Chip3xxx).leds_on_pin6 = host != 3;
        // Index 7 loses 3 for each of the first two chips, which leaves 1 on the third, host 7;
        // the second chip must see no command.
        ASSERT_EQ(u.LedDiskStatusControl(&u, 4, 7), 1); // the third chip's disk 1
        auto &third = chips.Host(7, ChipKind::Chip3xxx);
        EXPECT_EQ(third.commands, (std::vector<unsigned>{0x300, 0x200, 0x280, 0x2}));
        EXPECT_TRUE(chips.Host(2, ChipKind::Chip3xxx).commands.empty());
        // Drops the events of the successful write, so the empty check covers just the two refused
        // indexes: 12 is one past the last disk, -1 before the first.
        chips.TakeEvents();
        EXPECT_EQ(u.LedDiskStatusControl(&u, 4, 12), 0);
        EXPECT_EQ(u.LedDiskStatusControl(&u, 4, -1), 0);
        EXPECT_TRUE(chips.TakeEvents().empty());
        int flag = 7;
        EXPECT_EQ(u.ErrorProcessGet(&u, &flag), 1);
        EXPECT_EQ(flag, 0);
    });
}

TEST_F(EboxEnum, UnitOperationsSeeEveryChip)
{
    CableTwelveBayAndFourBay();
    InAppliance(box, [&] {
        EboxHost *list = nullptr;
        ASSERT_EQ(EboxHostEnum(&list), 2);
        zarn::Cleanup free_list = [&] { EboxHostListFree(list); };
        EboxHandle &u = list->handle;
        // The second chip goes into the error-handling state.
        const char *info = u.chip->chip->info_path;
        FILE *f = std::fopen(info, "w");
        ASSERT_NE(f, nullptr);
        std::fputs("error_handle=yes\nUnique=RX1200\n", f);
        std::fclose(f);
        int flag = 0;
        EXPECT_EQ(u.ErrorProcessGet(&u, &flag), 1);
        EXPECT_EQ(flag, 1);
        // Its count is unknown now: the unit cannot count its disks, and the
        // chip takes the index as its own and answers done without a write.
        EXPECT_EQ(u.MaxDiskGet(&u), -1);
        Chips chips;
        EXPECT_EQ(u.LedDiskStatusControl(&u, 4, 7), 1);
        EXPECT_EQ(u.LedDiskStatusControl(&u, 4, 300), 1);
        EXPECT_TRUE(chips.Events().empty());
    });
    EXPECT_TRUE(box.SyslogHas("failed to get disk number of host 2"));
}

// Host 3 finds no unit with ata9 and falls back on port 2, joining host 2. Host 7 matches neither
// ata7 nor port 7 and is dropped, as are hosts 4 and 8, so two units remain. Hosts 5 and 6 join
// host 1 through ata1.
TEST_F(EboxEnum, LaterChipsFindTheirUnitBySataHostThenPortNumber)
{
    AddHost(1, Chip("0x9705", "RX900", "0", "/dev/sdb", {{"sata_host", "ata1"}, {"port_no", "1"}}));
    AddHost(2, Chip("0x9705", "RX900", "0", "/dev/sdc", {{"sata_host", "ata2"}, {"port_no", "2"}}));
    AddHost(3, Chip("0x9705", "RX900", "1", "/dev/sdd", {{"sata_host", "ata9"}, {"port_no", "2"}}));
    AddHost(4, Chip("0x9705", "RX900", "2", "/dev/sde", {{"port_no", "1"}}));       // no sata_host: dropped
    AddHost(5, Chip("0x9705", "RX900", "1", "/dev/sdf", {{"sata_host", "ata1"}}));
    AddHost(6, Chip("0x9705", "RX900", "1", "/dev/sdg", {{"sata_host", "ata1"}})); // same EMID: host order
    AddHost(7, Chip("0x9705", "RX900", "2", "/dev/sdh", {{"sata_host", "ata7"}, {"port_no", "7"}}));
    AddHost(8, Chip("0x9705", "DX420", "1", "/dev/sdi", {{"sata_host", "ata1"}})); // no later chips
    InAppliance(box, [&] {
        EboxHost *list = nullptr;
        ASSERT_EQ(EboxHostEnum(&list), 2);
        zarn::Cleanup free_list = [&] { EboxHostListFree(list); };
        EXPECT_EQ(ChainHosts(list), (std::vector<unsigned>{1, 5, 6}));
        EXPECT_EQ(Devices(list), (std::vector<std::string>{"/dev/sdb", "/dev/sdf", "/dev/sdg"}));
        EXPECT_EQ(ChainHosts(list->next), (std::vector<unsigned>{2, 3}));
        EXPECT_EQ(Devices(list->next), (std::vector<std::string>{"/dev/sdc", "/dev/sdd"}));
        // A raw list handed in takes part and is replaced by the units.
        EboxHost *more = static_cast<EboxHost *>(std::calloc(1, sizeof(EboxHost)));
        ASSERT_EQ(EboxHostInit("host2", more), 1);
        EboxHost *again = more;
        EXPECT_EQ(EboxHostEnum(&again), 3);
        // The enumeration replaced the handed-in list, so the result is freed through again; more
        // must not be used any longer.
        EboxHostListFree(again);
    });
}

TEST_F(EboxEnum, SequenceFileNumbersUnitsByEqualNameThenLeadingPart)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb,/dev/sdc"));
    AddHost(2, Chip("0x9705", "DX420", "0", "/dev/sdq"));
    AddHost(3, Chip("0x9705", "DX420", "0", "/dev/sdba"));
    AddHost(4, Chip("0x9705", "DX420", "0", ",/dev/sdx"));
    AddHost(6, Chip("0x9705", "DX420", "0", "/dev/sdbc"));
    // A unit is numbered by its first disk's place in the sequence, counting from 1: with sdq,sdb
    // the unit of sdb gets 2 and that of sdq 1. An empty entry still takes a place, so in ",sdq"
    // sdq is 2. The fourth unit's list starts with a comma, so its first name is empty and a
    // usable sequence gives it 0.
    struct Case {
        const char *file; // null: no file
        const char *kind; // "root", "user", "link"
        std::vector<unsigned> numbers;
    } cases[] = {
        {nullptr, "root", {1, 1, 1, 1, 1}},
        {"eunitseq=sdq,sdb\n", "root", {2, 1, 2, 0, 2}}, // "sdb" is a leading part of "sdba" and "sdbc"
        {"eunitseq=sd,sdba,,sdx\n", "root", {1, 1, 2, 0, 1}}, // an equal entry before the first leading one
        {"eunitseq=,sdq\n", "root", {0, 2, 0, 0, 0}},          // an empty entry names no disk
        {"other=sdb\n", "root", {1, 1, 1, 1, 1}},
        {"eunitseq=sdq,sdb\n", "user", {1, 1, 1, 1, 1}}, // only root's file counts
        {"eunitseq=sdq,sdb\n", "link", {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "(none)") + " " + c.kind);
        // Earlier cases can leave a file of another owner or a link behind, so both paths are
        // cleared before the next one is set up.
        box.Remove("/tmp/eunitseq");
        box.Remove("/tmp/seq-target");
        if (c.file) {
            const std::string kind = c.kind;
            // In the link case the target holds a valid sequence and keeps its owner, so the link
            // itself is the reason for refusal.
            const std::string at = kind == "link" ? "/tmp/seq-target" : "/tmp/eunitseq";
            box.WriteFile(at, c.file);
            if (kind == "user") zarn::test::Must(box.Sh("chown 1000:1000 /tmp/eunitseq"), "chown");
            if (kind == "link") zarn::test::Must(box.Sh("ln -s /tmp/seq-target /tmp/eunitseq"), "ln");
        }
        InAppliance(box, [&] {
            EboxHost *list = nullptr;
            ASSERT_EQ(EboxHostEnum(&list), 5);
            std::vector<unsigned> numbers;
            for (EboxHost *u = list; u; u = u->next) numbers.push_back(u->unit_no);
            EXPECT_EQ(numbers, c.numbers);
            int index = -1;
            // sdc is the unit's second disk; the name still carries the number found through the
            // first, sdb.
            if (c.numbers[0] == 2) {
                EXPECT_EQ(Name("/dev/sdc", list, &index), "DX420-2");
            }
            EboxHostListFree(list);
        });
    }
}

TEST_F(EboxEnum, LookupNamesTheUnitAndPositionOfADisk)
{
    CableTwelveBayAndFourBay();
    // Listing sdq first makes the four-bay unit number 1 and the twelve-bay unit, whose first disk
    // is sdb, number 2.
    box.WriteFile("/tmp/eunitseq", "eunitseq=sdq,sdb\n");
    InAppliance(box, [&] {
        char buf[32];
        // sdh is the first disk of the third chip, after 3 + 3 others, hence 6.
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdh", buf, sizeof buf), 6);
        EXPECT_STREQ(buf, "RX1200-2");
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdq", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "DX420-1");
        // Whole names only, and no empty name.
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sd", buf, sizeof buf), -1);
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdhh", buf, sizeof buf), -1);
        EXPECT_EQ(EboxDiskUnitNameLookup("", buf, sizeof buf), -1);
        // A short buffer gets the name's first bytes; none at all is refused.
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdh", buf, 4), 6);
        EXPECT_STREQ(buf, "RX1");
        buf[0] = 'X';
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdh", buf, 0), -1);
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdh", buf, -5), -1);
        EXPECT_EQ(buf[0], 'X');
        EXPECT_EQ(EboxDiskUnitNameLookup(nullptr, buf, 32), -1);
        EXPECT_EQ(EboxHostEnum(nullptr), -1);
    });
    Board("ebox=0\n");
    InAppliance(box, [&] {
        char buf[32];
        EXPECT_EQ(EboxDiskUnitNameLookup("/dev/sdh", buf, sizeof buf), -1);
        // Without the board's support there are no chip handles either.
        EXPECT_EQ(EboxDiskUnitNameLookupNoCheck("/dev/sdh", buf, sizeof buf), -1);
    });
    Board("ebox=1\n");
    InAppliance(box, [&] {
        // A mount point cannot be removed while mounted, so the unmount comes first. With the
        // directory gone the enumeration fails with -1 instead of reporting zero units.
        ASSERT_EQ(umount("/sys/class/scsi_host"), 0);
        ASSERT_EQ(rmdir("/sys/class/scsi_host"), 0);
        EboxHost *list = nullptr;
        EXPECT_EQ(EboxHostEnum(&list), -1);
        char buf[32];
        EXPECT_EQ(EboxDiskUnitNameLookupNoCheck("/dev/sdh", buf, sizeof buf), -1);
    });
}

} // namespace
