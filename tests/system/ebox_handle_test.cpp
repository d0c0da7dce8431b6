// Chip and unit handles: which operation lands in which slot, by chip
// family, first or later chip and model group, and what the constructors
// and the shared operations answer.
#define ZARN_SRC "ebox_handle_test"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "ebox/ebox_internal.h"
#include "system/ebox_units.h"

namespace {

using zarn::test::EboxUnits;
using zarn::test::InAppliance;
using zarn::test::InfoKeys;

// The one list of handle slots. Each user defines X for its purpose, expands the list and
// undefines X again: SlotsOf() makes a map entry per slot, and the static_assert below counts
// them. A slot added to EboxHandle must be added here as well, or the tests that walk the map will
// not see it.
#define EBOX_SLOTS(X)                                                                                                \
    X(PinMaskGet) X(Converter) X(ReadGpio) X(WriteGpio) X(IsPowerOn) X(WhichFanErr) X(FanspeedGet) X(UniqueGet)      \
    X(PowerControl) X(LedRaidReadyControl) X(LedDiskStatusControl) X(LedDiskStatusAllControl) X(FanControl)          \
    X(VendorIdGet) X(DeviceIdGet) X(RedundantPowerStatGet) X(DiskPathGet) X(ErrorProcessGet) X(HasDeviceList)       \
    X(MaxDiskGet) X(FanCountGet) X(Wait) X(Signal) X(PsuBuzzerMute) X(PowerBtnDisableSet) X(IsPowerBtnDisabled)      \
    X(IsSupportPowerBtnDisable) X(SwitchModeGet) X(DeepSleepLedCtl) X(LedDiskLight)

using Slots = std::map<std::string, const void *>;

// The slots have different function types, so they are compared as plain addresses. The language
// leaves this cast to the implementation and POSIX systems support it; an empty slot becomes a
// null pointer.
template <typename F> const void *P(F f) { return reinterpret_cast<const void *>(f); }

// Takes a picture of a handle: each slot's name, turned into text by the # operator, maps to the
// address the slot holds. The names are the keys by which the result is matched with kSlotTable.
Slots SlotsOf(const EboxHandle &h)
{
    Slots s;
#define X(name) s[#name] = P(h.name);
    EBOX_SLOTS(X)
#undef X
    return s;
}

// One model of each group, as the units report it, with what the group
// table says of it: fans and disks per chip ("none": a model in no group),
// and whether its units carry chips after the first.
struct Group {
    const char *name;
    // The model without its prefix: DX400 here is Zarnova-DX400 in the answer of UniqueGet.
    const char *unique;
    int fans;
    int disks;
    // When false, a handle for a chip after the first is expected to have all its slots empty.
    bool later_chips;
};

// Models may share a group, as DX400 and DX401 do. The none row names a group that is in no Only()
// list, so it shows what a model outside the groups gets: the operations common to the family, but
// -1 for both counts.
constexpr Group kGroups3xxx[] = {
    {"3A", "DX400", 1, 4, false},   {"3A", "DX401", 1, 4, false},  {"3B", "DX500", 1, 5, false},
    {"3B", "DX501", 1, 5, false},   {"3C", "DX510", 2, 5, false},  {"3D", "DX200", 1, 2, false},
    {"3E", "DX410", 3, 4, false},   {"3F", "RX1200", 4, 3, true},  {"3G", "RX1210", 4, 3, true},
    {"3H", "RX1220", 4, 3, true},   {"none", "QQ100", -1, -1, false},
};
// A group appears once per model, as 9H does, since the handle is chosen by model and a wrong
// match for RX620 alone would otherwise go unseen.
constexpr Group kGroups9705[] = {
    {"9A", "DX420", 3, 4, false}, {"9B", "DX421", 3, 4, false}, {"9C", "DX520", 2, 5, false},
    {"9D", "RX1230", 4, 3, true}, {"9E", "RX1240", 4, 3, true}, {"9F", "RX900", 3, 3, true},
    {"9G", "RX910", 3, 3, true},  {"9H", "RX600", 2, 3, true},  {"9H", "RX610", 2, 3, true},
    {"9H", "RX620", 2, 3, true},  {"none", "QQ900", -1, -1, false},
};

// What one slot of a chip handle holds: an operation for every model group,
// or one for some groups and another (or none) for the rest.
struct Cell {
    const void *fn = nullptr;
    const char *only = nullptr; // the groups that get fn, blank-separated; null: all
    // Stays null unless Only() is given a third argument; the groups not listed are then expected
    // to have an empty slot.
    const void *otherwise = nullptr;
};
template <typename F> Cell All(F f) { return {P(f), nullptr, nullptr}; }
template <typename F> Cell Only(F f, const char *groups) { return {P(f), groups, nullptr}; }
// For a slot that is filled either way but differs by group: WhichFanErr of a first 3xxx chip is
// the sampling check for 3C, 3E, 3F, 3G and 3H and the plain one for the rest.
template <typename F, typename G> Cell Only(F f, const char *groups, G otherwise)
{
    return {P(f), groups, P(otherwise)};
}
// A null fn with no group list: the slot must be null for every model. This is an expectation that
// gets checked, not a cell to skip.
const Cell kEmpty{};

// The slots of a chip handle by family and position, in slot order, as the
// hardware's description of the two families gives them. A later chip of a
// model whose units have no later chips gets no operation at all.
struct SlotRow {
    // Must be spelled as in EBOX_SLOTS, because got.at() throws on a name it does not know.
    const char *slot;
    // A test case reads one of these four columns, picked through the member pointers in Family.
    Cell first3xxx, later3xxx, first9705, later9705;
};
// The 9705 columns name Ebox3xxxWait and Ebox3xxxSignal too, as one pair serves both families. The
// Ebox3826 button and switch operations go by model group, so a 3C, 3D or 3E model gets them
// whether its device id is 0x3726 or 0x3826. The table is written by hand, so a deliberate change
// of a slot has to be repeated here.
const SlotRow kSlotTable[] = {
    {"PinMaskGet", All(Ebox3xxxPinMaskGet), All(Ebox3xxxPinMaskGet), All(Ebox9705PinMaskGet), All(Ebox9705PinMaskGet)},
    {"Converter", kEmpty, kEmpty, kEmpty, kEmpty},
    {"ReadGpio", All(Ebox3xxxReadGpio), All(Ebox3xxxReadGpio), All(Ebox9705ReadGpio), All(Ebox9705ReadGpio)},
    {"WriteGpio", All(Ebox3xxxWriteGpio), All(Ebox3xxxWriteGpio), All(Ebox9705WriteGpio), All(Ebox9705WriteGpio)},
    {"IsPowerOn", All(Ebox3xxxIsPowerOn), All(Ebox3xxxIsPowerOn), All(Ebox9705IsPowerOn), All(Ebox9705IsPowerOn)},
    {"WhichFanErr", Only(Ebox3xxxWhichFanErr, "3C 3E 3F 3G 3H", Ebox3xxxWhichFanErrPlain), kEmpty,
     All(Ebox9705WhichFanErr), kEmpty},
    {"FanspeedGet", All(Ebox3xxxFanspeedGet), kEmpty, All(Ebox9705FanspeedGet), kEmpty},
    {"UniqueGet", All(Ebox3xxxUniqueGet), All(Ebox3xxxUniqueGet), All(Ebox9705UniqueGet), All(Ebox9705UniqueGet)},
    {"PowerControl", All(Ebox3xxxPowerControl), kEmpty, All(Ebox9705PowerControl), kEmpty},
    {"LedRaidReadyControl", All(Ebox3xxxLedRaidReadyControl), kEmpty, All(Ebox9705LedRaidReadyControl), kEmpty},
    {"LedDiskStatusControl", All(Ebox3xxxLedDiskStatusControl), All(Ebox3xxxLedDiskStatusControl),
     All(Ebox9705LedDiskStatusControl), All(Ebox9705LedDiskStatusControl)},
    {"LedDiskStatusAllControl", All(Ebox3xxxLedDiskStatusAllControl), All(Ebox3xxxLedDiskStatusAllControl),
     All(Ebox9705LedDiskStatusAllControl), All(Ebox9705LedDiskStatusAllControl)},
    {"FanControl", All(Ebox3xxxFanControl), kEmpty, All(Ebox9705FanControl), kEmpty},
    {"VendorIdGet", All(EboxVendorIdGet), All(EboxVendorIdGet), All(EboxVendorIdGet), All(EboxVendorIdGet)},
    {"DeviceIdGet", All(EboxDeviceIdGet), All(EboxDeviceIdGet), All(EboxDeviceIdGet), All(EboxDeviceIdGet)},
    {"RedundantPowerStatGet", Only(Ebox3xxxRedundantPowerStatGet, "3H"), kEmpty,
     Only(Ebox9705RedundantPowerStatGet, "9E 9G"), kEmpty},
    {"DiskPathGet", All(EboxDiskPathGet), All(EboxDiskPathGet), All(EboxDiskPathGet), All(EboxDiskPathGet)},
    {"ErrorProcessGet", All(EboxHostInfoErrorProcessGet), All(EboxHostInfoErrorProcessGet),
     All(EboxHostInfoErrorProcessGet), All(EboxHostInfoErrorProcessGet)},
    {"HasDeviceList", All(EboxHasDeviceList), All(EboxHasDeviceList), All(EboxHasDeviceList), All(EboxHasDeviceList)},
    {"MaxDiskGet", All(EboxMaxDiskGet), All(EboxMaxDiskGet), All(EboxMaxDiskGet), All(EboxMaxDiskGet)},
    {"FanCountGet", All(EboxFanCountGet), kEmpty, All(EboxFanCountGet), kEmpty},
    {"Wait", All(Ebox3xxxWait), All(Ebox3xxxWait), All(Ebox3xxxWait), All(Ebox3xxxWait)},
    {"Signal", All(Ebox3xxxSignal), All(Ebox3xxxSignal), All(Ebox3xxxSignal), All(Ebox3xxxSignal)},
    {"PsuBuzzerMute", Only(Ebox3xxxPsuBuzzerMute, "3H"), kEmpty, Only(Ebox9705PsuBuzzerMute, "9E 9G"), kEmpty},
    {"PowerBtnDisableSet", Only(Ebox3826PowerBtnDisableSet, "3C 3D 3E"), kEmpty, All(Ebox9705PowerBtnDisableSet),
     kEmpty},
    {"IsPowerBtnDisabled", Only(Ebox3826IsPowerBtnDisabled, "3C 3D 3E"), kEmpty, All(Ebox9705IsPowerBtnDisabled),
     kEmpty},
    {"IsSupportPowerBtnDisable", kEmpty, kEmpty, kEmpty, kEmpty},
    {"SwitchModeGet", Only(Ebox3826SwitchModeGet, "3C 3D 3E"), kEmpty, All(Ebox9705SwitchModeGet), kEmpty},
    {"DeepSleepLedCtl", kEmpty, kEmpty, All(Ebox9705DeepSleepLedCtl), kEmpty},
    {"LedDiskLight", kEmpty, kEmpty, All(Ebox9705LedDiskLight), All(Ebox9705LedDiskLight)},
};
// Turns the list into 0 +1 +1 and so on, 30 for the present slots. The + binds tighter than ==, so
// no brackets are needed. Only the number of rows is compared, not their names.
#define X(name) +1
static_assert(std::size(kSlotTable) == 0 EBOX_SLOTS(X), "a row for every slot");
#undef X

// Finds a whole word in a list with single blanks between the words. For 3E in "3C 3E 3F" the
// first word ends at 2 and differs; the next runs from 3 to 5 and matches.
bool InGroups(std::string_view groups, std::string_view group)
{
    // After the last word, at is one past the size and the loop ends. It may equal the size, where
    // substr() still gives an empty word instead of throwing.
    for (size_t at = 0; at <= groups.size();) {
        // For the last word find() gives npos, which min() cuts down to the end of the list.
        const size_t end = std::min(groups.find(' ', at), groups.size());
        if (groups.substr(at, end - at) == group) return true;
        at = end + 1;
    }
    return false;
}

// One device id with the models to try on it and the two columns of kSlotTable that apply.
struct Family {
    const char *deviceid;
    const Group *groups;
    size_t n;
    // Pointers to members of SlotRow pick the column, so Expected() needs no branch on the family.
    Cell SlotRow::*first;
    Cell SlotRow::*later;
};

// Works out from the table alone what a handle should hold, without asking the code under test.
Slots Expected(const Family &f, const Group &g, bool first)
{
    Slots s;
    for (const SlotRow &row : kSlotTable) {
        const Cell &c = row.*(first ? f.first : f.later);
        // The order of the conditions matters: a later chip of a model without later chips is
        // empty before its cell is looked at. After that, a cell with no list or with the group in
        // its list gives fn, and the rest get otherwise. For a first 3A chip WhichFanErr is the
        // plain check and SwitchModeGet is null.
        s[row.slot] = !first && !g.later_chips ? nullptr : !c.only || InGroups(c.only, g.name) ? c.fn : c.otherwise;
    }
    return s;
}

// Tries three device ids with 11 models each in both positions, 66 hosts in all. The hosts are set
// up first and remembered in cases, then checked in a single run.
TEST_F(EboxUnits, ChipSlotsFollowFamilyPositionAndModelGroup)
{
    // 0x3726 and 0x3826 share their groups and columns, so the same handle is expected for both
    // ids.
    const Family families[] = {
        {"0x3726", kGroups3xxx, std::size(kGroups3xxx), &SlotRow::first3xxx, &SlotRow::later3xxx},
        {"0x3826", kGroups3xxx, std::size(kGroups3xxx), &SlotRow::first3xxx, &SlotRow::later3xxx},
        {"0x9705", kGroups9705, std::size(kGroups9705), &SlotRow::first9705, &SlotRow::later9705},
    };
    unsigned host = 0;
    struct Case {
        unsigned host;
        const Family *family;
        const Group *group;
        bool first;
    };
    std::vector<Case> cases;
    // Taken by reference because cases keeps &f; the address of a loop copy would be dead by the
    // time the handles are checked.
    for (const Family &f : families)
        for (size_t i = 0; i < f.n; ++i)
            for (bool first : {true, false}) {
                // EMID 0 makes the chip the first of its unit; 2 stands for a later one.
                AddHost(host, Chip(f.deviceid, f.groups[i].unique, first ? "0" : "2", "/dev/sdb,/dev/sdc"));
                cases.push_back({host++, &f, &f.groups[i], first});
            }
    InAppliance(box, [&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.family->deviceid) + " " + c.group->name + " " + c.group->unique +
                         (c.first ? " first" : " later"));
            EboxHandle h = zarn::test::ChipHandle(c.host);
            const Slots want = Expected(*c.family, *c.group, c.first);
            const Slots got = SlotsOf(h);
            for (const auto &[slot, fn] : want) EXPECT_EQ(got.at(slot), fn) << slot;
            EXPECT_EQ(h.host, c.host);
            EXPECT_EQ(std::string(h.gpio_path), HostDir(c.host) + "zarn_pm_gpio");
            EXPECT_EQ(std::string(h.info_path), HostDir(c.host) + "zarn_pm_info");
            EXPECT_GE(h.Semid, 0);
            // A chip handle has no chip beneath it; the unit handle of the next test does.
            EXPECT_EQ(h.chip, nullptr);
            // A later chip of a model without later chips has null operations, and calling one
            // would crash. Its host, paths and semaphore are filled in all the same, so they are
            // checked before this line.
            if (!h.UniqueGet) continue;
            const bool known = c.group->fans > 0;
            EXPECT_STREQ(h.UniqueGet(&h), known ? (std::string("Zarnova-") + c.group->unique).c_str() : "Unknown");
            EXPECT_EQ(h.MaxDiskGet(&h), c.group->disks);
            // Called directly and not through h.FanCountGet, which is empty on a later chip.
            EXPECT_EQ(EboxFanCountGet(&h), c.group->fans);
        }
    });
}

// A unit handle is the same struct with unit operations and a chip of its own. It comes out alike
// for both families and for EMID 0 or 1, and it does not need the board's support, which is off
// during this whole test.
TEST_F(EboxUnits, UnitHandleCarriesTheUnitOperationsAndAnEmptyChip)
{
    AddHost(3, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    AddHost(4, Chip("0x3726", "DX400", "1", "/dev/sdc"));
    AddHost(5, Chip("0x1234", "DX400", "0", "/dev/sdd"));
    Board("ebox=0\n");
    InAppliance(box, [&] {
        for (unsigned host : {3u, 4u}) {
            EboxHandle h{};
            ASSERT_EQ(EboxUnitHandleGet(HostDir(host).c_str(), &h, host), 1);
            const Slots got = SlotsOf(h);
            EXPECT_EQ(got.at("Converter"), nullptr);
            EXPECT_EQ(got.at("VendorIdGet"), P(EboxVendorIdGet));
            EXPECT_EQ(got.at("HasDeviceList"), P(EboxHasDeviceList));
            EXPECT_EQ(got.at("MaxDiskGet"), P(EboxUnitDiskCountGet));
            EXPECT_EQ(got.at("Wait"), P(EboxUnitWait));
            EXPECT_EQ(got.at("IsSupportPowerBtnDisable"), P(EboxUnitIsSupportPowerBtnDisable));
            EXPECT_EQ(got.at("LedDiskLight"), P(EboxUnitLedDiskLight));
            // Converter aside, a unit handle has no empty slot, while the slots of a chip handle
            // depend on model and position and need a null check.
            for (const auto &[slot, fn] : got)
                if (slot != "Converter") {
                    EXPECT_NE(fn, nullptr) << slot;
                }
            ASSERT_NE(h.chip, nullptr);
            EXPECT_EQ(h.chip->ReadGpio, nullptr); // filled by the enumeration
            EXPECT_STREQ(h.UniqueGet(&h), "Unknown");
            EXPECT_EQ(h.Wait(&h), 1);
            EXPECT_EQ(h.IsSupportPowerBtnDisable(&h), 0); // its empty chip has no button operations
            // EboxUnitHandleGet allocates the chip and leaves it to the caller, who has to release
            // it with free(), not delete.
            std::free(h.chip);
        }
        EboxHandle h{};
        EXPECT_EQ(EboxUnitHandleGet(HostDir(5).c_str(), &h, 5), 0); // a chip of neither family
        // Without the board's support there is no chip handle, and it stays untouched.
        std::memset(&h, 0x5a, sizeof h);
        EXPECT_EQ(EboxHandleGet(HostDir(3).c_str(), &h, 3), 0);
        EXPECT_EQ(h.host, 0x5a5a5a5au);
    });
    EXPECT_TRUE(box.SyslogHas("This function should not be called!!!"));
}

TEST_F(EboxUnits, FirstChipIsEmidZeroAloneAndFamilyIsTestedThreeFirst)
{
    // EMID is compared as text, so neither 00 nor a quoted blank and 0 counts as 0. RX1230 has
    // later chips, so its handle keeps ReadGpio and lacks FanControl; a DX420 would give an
    // all-empty handle and could not show the family.
    AddHost(1, Chip("0x9705", "RX1230", "00", "/dev/sdb"));
    AddHost(2, Chip("0x9705", "RX1230", "\" 0\"", "/dev/sdb"));
    // Contains the ids of both families, and the handle must come out as 3xxx because that family
    // is tried first.
    AddHost(3, Chip("0x3726-9705", "DX400", "0", "/dev/sdb"));
    AddHost(4, Chip("0x9705", "DX420", "0", ""));
    AddHost(5, {{"deviceid", "0x9705"}, {"EMID", "0"}, {"zarn_device_list", "/dev/sdb"}});
    InAppliance(box, [&] {
        for (unsigned host : {1u, 2u}) {
            EboxHandle h = zarn::test::ChipHandle(host);
            EXPECT_EQ(h.FanControl, nullptr) << host; // a later chip
            EXPECT_EQ(h.ReadGpio, P(Ebox9705ReadGpio)) << host;
        }
        EboxHandle h = zarn::test::ChipHandle(3);
        EXPECT_EQ(h.ReadGpio, P(Ebox3xxxReadGpio));
        // An empty disk list rules out the chip handle, and on the next line the unit as well.
        EXPECT_EQ(EboxHandleGet(HostDir(4).c_str(), &h, 4), 0); // no disks
        EXPECT_EQ(EboxHostHasUnit(HostDir(4).c_str()), 0);
        EXPECT_EQ(EboxHandleGet(HostDir(5).c_str(), &h, 5), 0); // no Unique
        EXPECT_EQ(EboxHandleGet(nullptr, &h, 5), 0);
        EXPECT_EQ(EboxHostHasUnit(HostDir(3).c_str()), 1);
    });
}

TEST_F(EboxUnits, ErrorHandlingStateAndInformationKeys)
{
    // Only the beginning of the value counts: yesterday is a yes and nothing is a no. maybe is
    // neither, and like a missing key it gives 0.
    struct Case {
        const char *value; // null: no key
        int rc;
        int flag;
    } cases[] = {{"no", 1, 0}, {"yes", 1, 1}, {"yesterday", 1, 1}, {"nothing", 1, 0}, {"maybe", 0, 0}, {nullptr, 0, 0}};
    unsigned host = 0;
    for (const Case &c : cases) {
        // Written out instead of taken from Chip(), which brings an error_handle of its own and
        // would spoil the case without the key.
        InfoKeys k = {{"deviceid", "0x9705"}, {"EMID", "0"}, {"Unique", "DX420"}, {"zarn_device_list", "/dev/sdb"},
                      {"sata_host", "ata7"}, {"port_no", "2"}};
        if (c.value) k.push_back({"error_handle", c.value});
        // Hosts are numbered from 0 in the order of cases, so the index i below is also the host
        // number.
        AddHost(host++, k);
    }
    InAppliance(box, [&] {
        for (unsigned i = 0; i < std::size(cases); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(c.value ? c.value : "(none)");
            EboxHandle h = zarn::test::ChipHandle(i);
            // 7 is neither answer, so finding 0 after a failed call shows that the function
            // cleared the flag itself.
            int flag = 7;
            EXPECT_EQ(EboxHostInfoErrorProcessGet(&h, &flag), c.rc);
            EXPECT_EQ(flag, c.flag);
            // In the error-handling state, or when it cannot be told, the counts are unknown.
            EXPECT_EQ(EboxFanCountGet(&h), c.rc == 1 && c.flag == 0 ? 3 : -1);
        }
        EboxHandle h = zarn::test::ChipHandle(0);
        char buf[32];
        EXPECT_EQ(EboxSataHostGet(&h, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "ata7");
        EXPECT_EQ(EboxPortNoGet(&h, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "2");
        // A buffer of less than 32 bytes is refused whatever the length of the value; the one
        // character here would have fitted.
        EXPECT_EQ(EboxPortNoGet(&h, buf, 31), 0);
        EXPECT_EQ(EboxHostInfoDeviceEmidGet(&h, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "0");
        EXPECT_EQ(EboxInfoKeyGet("EMID", h.info_path, buf, 0), 0);
        EXPECT_EQ(EboxInfoKeyGet("EMID", nullptr, buf, 32), 0);
        EXPECT_EQ(EboxInfoKeyGet("nothing", h.info_path, buf, 32), 0);
        EXPECT_EQ(EboxVendorIdGet(&h, buf, sizeof buf), 0); // the fixture has no vendorid
        // This host does have a deviceid, so it is the size of 31 that makes the call fail.
        EXPECT_EQ(EboxDeviceIdGet(&h, buf, 31), 0);
        char list[512];
        // Disk lists need room for 512 bytes, and one byte less is refused even for a single short
        // path.
        EXPECT_EQ(EboxDiskPathGet(&h, list, 511), 0);
        EXPECT_EQ(EboxDiskPathGet(&h, list, sizeof list), 1);
        EXPECT_STREQ(list, "/dev/sdb");
        EXPECT_EQ(EboxHasDeviceList(&h), 1);
        EXPECT_EQ(EboxHasDeviceList(nullptr), 0);
        // A null handle gives the -1 of an unknown count, not 0.
        EXPECT_EQ(EboxMaxDiskGet(nullptr), -1);
        ZARNLIBCErrorSet(0, "", 0);
        // Even without a handle the answer is a printable string and not null; only the error code
        // tells of the misuse.
        EXPECT_STREQ(Ebox9705UniqueGet(nullptr), "Unknown");
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
    EXPECT_TRUE(box.SyslogHas("value of [error_handle] is [maybe]. Not right"));
}

} // namespace
