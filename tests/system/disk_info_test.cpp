// Disk records and the enumeration of a whole fixture appliance: internal
// bays, an M.2 adapter card, an expansion unit, eSATA, USB and system disks,
// live and through the enumeration cache.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/disk_layer_box.h"
#include "zarn/disk_owners.h"
#include "zarn/hardware.h"
#include "zarn/owners.h"

namespace zarn::test {
namespace {

// SMART values whose temperature attribute 194 reads t.
Page HotPage(int t) { return SmartValuesPage({{.id = 194, .raw = {static_cast<std::uint8_t>(t), 0, 22, 0, 46, 0}}}); }

// Keeps the list's order, which the enumeration tests compare; a null list gives an empty vector.
std::vector<std::string> Names(const DiskInfoList *l)
{
    std::vector<std::string> v;
    for (; l; l = l->next) v.emplace_back(l->pDisk->szDevName);
    return v;
}

// The result points into the list and is valid only as long as the list lives; null when no entry
// has exactly this name.
const DiskInfo *Find(const DiskInfoList *l, const std::string &name)
{
    for (; l; l = l->next)
        if (name == l->pDisk->szDevName) return l->pDisk;
    return nullptr;
}

class DiskInfoRecords : public DiskLayerTest {
protected:
    void SetUp() override
    {
        DiskLayerTest::SetUp();
        Ports();
    }
};

TEST_F(DiskInfoRecords, PartitionOfADiskDescribesTheWholeDisk)
{
    // The blanks around the model must be gone from the record. The 4096-byte logical block does
    // not change the unit of "size", which stays 512 bytes.
    Sata("sdb", 1,
         {.model = "  WDC WD40EFRX-68N32N0  ", .block = {.sectors = 7814037168, .logical_block_size = 4096}});
    InAppliance(box, [] {
        for (const char *name : {"sdb3", "/dev/sdb3"}) {
            DiskInfo *raw = nullptr;
            ASSERT_EQ(DiskInfoGet(name, &raw), 1) << name;
            // Ownership is taken right after the call succeeds, so the record is released however
            // the checks below end.
            UniqueDiskInfo info(raw);
            EXPECT_EQ(info->path.index, 2) << name;
            EXPECT_EQ(info->path.type, DISK_CONTAINER_INTERNAL) << name;
            EXPECT_EQ(info->path.unit, 0) << name;
            EXPECT_EQ(info->path.partition, 3) << name;
            EXPECT_EQ(info->path.slot, -1) << name;
            EXPECT_STREQ(info->szDevName, "sdb") << name << ": the name without \"/dev/\"";
            EXPECT_STREQ(info->szDevPath, "/dev/sdb") << name;
            EXPECT_STREQ(info->szModel, "WDC WD40EFRX-68N32N0") << name;
            // 7814037168 sectors of 512 bytes are 4000787030016 bytes; multiplying by the logical
            // block size would give eight times that.
            EXPECT_EQ(info->size, 7814037168ull * 512) << name;
            EXPECT_EQ(info->logicalBlockSize, 4096) << name;
            EXPECT_EQ(info->temperature, 0) << name;
            EXPECT_EQ(info->secureErasing, 0) << name;
        }
    });
}

TEST_F(DiskInfoRecords, DiskWithoutModelOrWhileErasing)
{
    const std::string block = Sata("sda", 0);
    // From the block directory, two steps up is the SCSI device directory that holds "model".
    box.Remove(block + "/../../model");
    box.WriteFile(ZARN_DISK_ERASING_PIDS, "/dev/sda=1\n"); // the appliance's init lives
    InAppliance(box, [] {
        DiskInfo *raw = nullptr;
        ASSERT_EQ(DiskInfoGet("sda", &raw), 1);
        UniqueDiskInfo info(raw);
        EXPECT_STREQ(info->szModel, "");
        EXPECT_EQ(info->secureErasing, 1);
        // While the block size stays 0 here, the disk is still described and its size is still
        // read, so callers must not divide by this field unchecked.
        EXPECT_EQ(info->logicalBlockSize, 0);
        EXPECT_EQ(info->size, 1953525168ull * 512);
    });
}

TEST_F(DiskInfoRecords, UnreadableDisksAreNotDescribed)
{
    // A case removes one file, gives one new content, or does neither. The last case has a
    // readable sda in place and fails on the name alone.
    struct Case {
        const char *name;
        const char *remove;      // below the disk's block directory
        const char *replace;     // a file given new content
        const char *content;
        const char *message;
    } cases[] = {
        {"sda", "size", nullptr, nullptr, "Failed to open /sys/block/sda/size"},
        {"sda", nullptr, "size", "many\n", "Failed to get size"},
        {"sda", "queue/logical_block_size", nullptr, nullptr, "Fail to get disk logical block size"},
        {"sda", nullptr, "queue/logical_block_size", "", "Fail to get disk logical block size"},
        {"vda", nullptr, nullptr, nullptr, "Failed to parse disk path vda"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.remove ? c.remove : "") + (c.replace ? c.replace : ""));
        // The link left by the previous case goes first, so that each case starts from a newly
        // built, complete sda.
        box.Remove("/sys/block/sda");
        const std::string block = Sata("sda", 0);
        if (c.remove) box.Remove(block + "/" + c.remove);
        if (c.replace) box.WriteFile(block + "/" + c.replace, c.content);
        InAppliance(box, [&] {
            // A value no allocation returns: if it is still there afterwards, the failed call did
            // not write to its out parameter.
            DiskInfo *info = reinterpret_cast<DiskInfo *>(0x1);
            EXPECT_EQ(DiskInfoGet(c.name, &info), -1);
            EXPECT_EQ(info, reinterpret_cast<DiskInfo *>(0x1));
        });
        EXPECT_TRUE(box.SyslogHas(c.message)) << c.message;
    }
    InAppliance(box, [] { EXPECT_EQ(DiskInfoGet(nullptr, nullptr), -1); });
}

TEST_F(DiskInfoRecords, AtaVendorsAreReadFromTheModel)
{
    // The model is consulted when sysfs reports the generic vendor "ATA"; a model that matches
    // nothing keeps "ATA". Two of the models begin with the same two letters yet get different
    // answers, so a match on that short prefix would be too wide. The last case has a vendor of
    // its own, which is passed on.
    struct Case {
        const char *model, *vendor, *expected;
    } cases[] = {
        {"WDC WD40EFRX-68N32N0", "ATA", "Western Digital"},
        {"ST4000VN008-2DR166", "ATA", "Seagate"},
        {"HITACHI HUS724040ALE640", "ATA", "Hitachi"},
        {"DTLA-307030", "ATA", "IBM"},
        {"DT01ACA300", "ATA", "ATA"},
        {"Quantum fireball lct", "ATA", "Quantum"},
        {"Samsung SSD 870", "ATA", "ATA"},
        {"ZR8000", "Zarnova", "Zarnova"},
    };
    int host = 0;
    for (const Case &c : cases) {
        // The host number also picks the letter: host 0 is sda and host 7, the last case, is sdh.
        const std::string name = std::string("sd") + static_cast<char>('a' + host);
        Sata(name, host++, {.model = c.model, .vendor = c.vendor});
    }
    InAppliance(box, [&] {
        // Counts from 0 again, because the outer counter has already reached 8. It must advance
        // once per case to keep names and expectations paired.
        int host = 0;
        for (const Case &c : cases) {
            const std::string name = std::string("/dev/sd") + static_cast<char>('a' + host++);
            char vendor[32] = {};
            ASSERT_EQ(DiskVendorSysfsGet(name.c_str(), vendor, sizeof vendor), 0) << c.model;
            EXPECT_STREQ(vendor, c.expected) << c.model;
            ASSERT_EQ(DiskVendorGet(name.c_str(), vendor, sizeof vendor), 0) << c.model;
            EXPECT_STREQ(vendor, c.expected) << c.model;
            EXPECT_EQ(DiskIsOwnBrand(name.c_str()), std::strcmp(c.expected, "Zarnova") == 0) << c.model;
        }
        char vendor[32];
        // There is no sdz. The error code is read directly after each failing call, before another
        // library call can replace it.
        EXPECT_EQ(DiskVendorSysfsGet("/dev/sdz", vendor, sizeof vendor), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_EXIST);
        EXPECT_EQ(DiskVendorSysfsGet("/dev/sda", vendor, 0), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        EXPECT_EQ(DiskVendorGet("/dev/sdz", vendor, sizeof vendor), -1);
        // A disk that cannot be found is simply not of the own brand (0), while a null name is an
        // error (-1). A caller that tests only for non-zero would take the error for a yes.
        EXPECT_EQ(DiskIsOwnBrand("/dev/sdz"), 0);
        EXPECT_EQ(DiskIsOwnBrand(nullptr), -1);
    });
}

TEST_F(DiskInfoRecords, ModelIsTrimmedAndMayBeEmpty)
{
    // Both the blanks and the pair of quotes around the name are to be removed.
    Sata("sda", 0, {.model = "  \"ZR8000\"  "});
    Sata("sdb", 1, {.model = "   "});
    InAppliance(box, [] {
        char model[128];
        ASSERT_EQ(DiskModelGet("/dev/sda", model, sizeof model), 0);
        EXPECT_STREQ(model, "ZR8000");
        // Room for three characters and the terminator: two blanks and the opening quote are read.
        // Trimming removes the blanks, but a lone quote stays, unlike the pair around the full
        // model.
        char small[4];
        ASSERT_EQ(DiskModelGet("sda", small, sizeof small), 0);
        EXPECT_STREQ(small, "\"") << "length - 1 characters, then trimmed";
        // A model made up of blanks is a success with empty text, although it leaves a line in the
        // log; a missing model file is a failure.
        ASSERT_EQ(DiskModelGet("sdb", model, sizeof model), 0);
        EXPECT_STREQ(model, "");
        EXPECT_EQ(DiskModelGet("sdz", model, sizeof model), -1);
        EXPECT_EQ(DiskModelGet("sda", model, 0), -1);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to trim model ."));
    EXPECT_TRUE(box.SyslogHas("Failed to open /sys/block/sdz/device/model"));
}

// The whole test box: two internal bays, an M.2 card disk, an expansion unit
// with two disks, an eSATA disk, a USB disk and a system disk.
class DiskEnumeration : public DiskInfoRecords {
protected:
    void SetUp() override
    {
        // The card and the unit are laid out before the disks that sit in them. The third
        // argument-free pieces of each disk differ in kind: the host numbers 0 to 6 are distinct,
        // because each names its own host directory.
        DiskInfoRecords::SetUp();
        M2Card();
        Unit("/dev/sdf,/dev/sdg");
        Sata("sda", 0, {.model = "WDC WD40EFRX-68N32N0"});
        Sata("sdb", 1, {.model = "ST4000VN008-2DR166"});
        Sata("sde", 2, {.model = "ST2000DM001"});
        Sata("sdf", 3, {.model = "ZR8000", .vendor = "Zarnova"});
        Sata("sdg", 4, {.model = "ZR8000", .vendor = "Zarnova"});
        // The host's driver name marks this disk as a USB disk; its port number alone would not.
        Sata("sdq", 5, {.proc_name = "usb-storage", .model = "Ultra Fit", .vendor = "SanDisk"});
        Sata("sysd1", 6, {.model = "ZSYS 32G", .block = {.sectors = 62500000}});
        M2Disk("nvc1", 4, 7, {.model = "ZN1000 M.2", .block = {.rotational = 0}});
    }

    // Fixture disks answering SMART for every disk of the box, sda at 30
    // degrees and each next one a degree warmer.
    struct Disks : FixtureDisks {
        Disks()
        {
            int t = 30;
            // The order fixes the temperatures: sda 30, sdb 31, sde 32, sdf 33, sdg 34, sdq 35,
            // sysd1 36, nvc1 37. The USB disk would answer 35, so a 0 in its record shows that it
            // was not asked.
            for (const char *node : {"/dev/sda", "/dev/sdb", "/dev/sde", "/dev/sdf", "/dev/sdg", "/dev/sdq",
                                     "/dev/sysd1", "/dev/nvc1"}) {
                FixtureDisk &d = Add(node);
                d.identify = IdentifyPage({});
                d.smart_values = HotPage(t++);
            }
        }
    };
    // The disks of the kinds in mask through the cache reader.
    static int CacheRead(int mask, UniqueDiskInfoList &list)
    {
        // The filter holds a pointer to the mask, not a copy. It points at this function's own
        // parameter, which outlives the call below.
        DiskEnumFilter filter{&mask};
        return DiskEnumCacheRead(&filter, zarn::OutParam(list));
    }
};

TEST_F(DiskEnumeration, EveryKindInOrderWithTemperatures)
{
    InAppliance(box, [] {
        Disks disks;
        UniqueDiskInfoList list;
        // Without a filter the disks of each kind are listed, and the result is their number.
        ASSERT_EQ(DiskInfoEnum(nullptr, zarn::OutParam(list)), 8);
        // Grouped by kind, not sorted by name: internal, expansion unit, cache, USB, eSATA,
        // system. The cache file keeps the same order.
        EXPECT_EQ(Names(list.get()),
                  (std::vector<std::string>{"sda", "sdb", "sdf", "sdg", "nvc1", "sdq", "sde", "sysd1"}));
        // For the sd disks the index is the letter's place in the alphabet, so sdq is 17. A unit
        // number other than 0 appears for the expansion unit's disks, and a slot other than -1 for
        // the disk on the card.
        struct Want {
            const char *name;
            int type, index, unit, slot, temperature;
        } want[] = {
            {"sda", DISK_CONTAINER_INTERNAL, 1, 0, -1, 30}, {"sdb", DISK_CONTAINER_INTERNAL, 2, 0, -1, 31},
            {"sde", DISK_CONTAINER_ESATA, 5, 0, -1, 32},    {"sdf", DISK_CONTAINER_EUNIT, 6, 6, -1, 33},
            {"sdg", DISK_CONTAINER_EUNIT, 7, 7, -1, 34},    {"sdq", DISK_CONTAINER_USB, 17, 0, -1, 0},
            {"sysd1", DISK_CONTAINER_SYSD, 1, 0, -1, 36},   {"nvc1", DISK_CONTAINER_CACHE, 4, 0, 1, 37},
        };
        for (const Want &w : want) {
            const DiskInfo *d = Find(list.get(), w.name);
            ASSERT_NE(d, nullptr) << w.name;
            EXPECT_EQ(d->path.type, w.type) << w.name;
            EXPECT_EQ(d->path.index, w.index) << w.name;
            EXPECT_EQ(d->path.unit, w.unit) << w.name;
            EXPECT_EQ(d->path.slot, w.slot) << w.name;
            EXPECT_EQ(d->temperature, w.temperature) << w.name;
            EXPECT_EQ(d->szDevPath, "/dev/" + std::string(w.name));
            int container = 0;
            // The kind found from the name alone has to agree with the one the enumeration put
            // into the record.
            EXPECT_EQ(DiskContainerGet(w.name, &container), 0) << w.name;
            EXPECT_EQ(container, w.type) << w.name;
        }
        EXPECT_STREQ(Find(list.get(), "nvc1")->szModel, "ZN1000 M.2");
        EXPECT_EQ(Find(list.get(), "sysd1")->size, 62500000ull * 512);
        // The USB disk was never asked.
        for (const SentCommand &c : disks.Sent()) EXPECT_NE(c.node, "/dev/sdq");

        // The filter drops the entries the predicate accepts and returns how many stay: 8 less the
        // one system disk is 7. Pointers taken from Find before this call may no longer be valid.
        EXPECT_EQ(DiskInfoListFilter(zarn::InOutParam(list), DiskNodeIsSysd), 7);
        EXPECT_EQ(Find(list.get(), "sysd1"), nullptr);
    });
}

TEST_F(DiskEnumeration, MaskSelectsKinds)
{
    InAppliance(box, [] {
        Disks disks;
        // Each bit selects a kind: 0x01 internal, 0x04 USB, 0x08 eSATA, and 0x22 the unit and card
        // disks together. 0xa3 is 0x80 + 0x22 + 0x01, so 0x80 adds the system disk. The last mask
        // names kinds this box has no disk of.
        struct Case {
            int mask;
            std::vector<std::string> names;
        } cases[] = {
            {0x04, {"sdq"}},
            {0x22, {"sdf", "sdg", "nvc1"}},
            {0xa3, {"sda", "sdb", "sdf", "sdg", "nvc1", "sysd1"}},
            {0x08, {"sde"}},
            {0x10 | 0x40, {}},
        };
        for (Case &c : cases) {
            DiskEnumFilter filter{&c.mask};
            UniqueDiskInfoList list;
            // A mask that matches no disk is a success with count 0 and a null list, not an error.
            EXPECT_EQ(DiskInfoEnum(&filter, zarn::OutParam(list)), static_cast<int>(c.names.size())) << c.mask;
            EXPECT_EQ(Names(list.get()), c.names) << c.mask;
            if (c.mask == 0x04) {
                EXPECT_EQ(list->pDisk->temperature, 0);
            }
        }
        EXPECT_EQ(DiskInfoEnum(nullptr, nullptr), -1);
    });
}

TEST_F(DiskEnumeration, HostsOfTheDisks)
{
    InAppliance(box, [] {
        char host[32] = "untouched";
        // With a last argument of 0, a disk in the box itself gives success and leaves the buffer
        // as it was. Callers must therefore fill the buffer beforehand or they read stale text.
        EXPECT_EQ(DiskLocateHostGet("sda", host, sizeof host, 0), 0);
        EXPECT_STREQ(host, "untouched");
        // With 1, the same disk gets the box's own model name. A disk in a unit is named after the
        // unit with either value.
        EXPECT_EQ(DiskLocateHostGet("/dev/sda", host, sizeof host, 1), 0);
        EXPECT_STREQ(host, "NXM-4000");
        EXPECT_EQ(DiskLocateHostGet("sdg", host, sizeof host, 0), 0);
        EXPECT_STREQ(host, "DX420-1");
        EXPECT_EQ(DiskLocateHostGetNoCheck("/dev/sdf", host, sizeof host, 1), 0);
        EXPECT_STREQ(host, "DX420-1");
        EXPECT_EQ(DiskLocateHostGet("vda", host, sizeof host, 1), -1);
    });
    // The unit's chip stops answering: the unit is named by its number.
    box.Remove("/sys/class/scsi_host/host20/zarn_pm_gpio");
    // The rewritten text keeps just the device list, so the disk can still be matched to its unit
    // but the unit's name cannot be read.
    box.WriteFile("/sys/class/scsi_host/host20/zarn_pm_info", "zarn_device_list=/dev/sdf,/dev/sdg\n");
    InAppliance(box, [] {
        char host[32] = {};
        // The fallback counts as success: the unit's number 7 becomes part of the name, and the
        // failed lookup is only logged.
        EXPECT_EQ(DiskLocateHostGet("sdg", host, sizeof host, 0), 0);
        EXPECT_STREQ(host, "Enclosure-7");
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get ebox name of disk: sdg"));
    // The new file keeps the port settings but has no model name, so asking for the box's own name
    // must now fail.
    box.WriteFile("/etc.defaults/zarninfo.conf", "usbportcfg=\"0x30000\"\ninternalportcfg=\"0xf\"\n");
    InAppliance(box, [] {
        char host[32] = {};
        EXPECT_EQ(DiskLocateHostGet("sda", host, sizeof host, 1), -1);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get value of upnpmodelname in /etc.defaults/zarninfo.conf"));
}

TEST_F(DiskEnumeration, BoxWithoutInternalDiskFailsUnlessItMayHaveNone)
{
    // Only the links go; the device directories behind them stay. Six of the eight disks remain
    // visible.
    Must(box.Sh("rm /sys/block/sda /sys/block/sdb"), "no bays");
    // Read once before the loop: each case appends its key to this text, so keys of earlier cases
    // do not add up.
    const std::string base = box.ReadFile("/etc.defaults/zarninfo.conf");
    struct Case {
        const char *key;
        int expected;
    } cases[] = {{"", -1}, {"usbqarvel=\"yes\"\n", 6}, {"support_dual_head=\"yes\"\n", 6},
                 {"root_on_isolated_disk=\"yes\"\n", 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        box.WriteFile("/etc.defaults/zarninfo.conf", base + c.key);
        // Both marker files are removed, so that nothing an earlier case left there can decide the
        // next one.
        box.Remove("/tmp/.dualhead");
        box.Remove("/tmp/.not.dualhead");
        InAppliance(box, [&] {
            Disks disks;
            // A raw pointer, because an owning one would try to free this marker value. The list
            // is freed by hand in the branch where one was handed out.
            DiskInfoList *list = reinterpret_cast<DiskInfoList *>(0x1);
            EXPECT_EQ(DiskInfoEnum(nullptr, &list), c.expected);
            if (c.expected < 0) {
                EXPECT_EQ(list, reinterpret_cast<DiskInfoList *>(0x1)) << "nothing handed out";
            } else {
                ZARNDiskInfoListFree(list);
            }
        });
    }
}

TEST_F(DiskEnumeration, UnitsCountOnlyOnBoxesThatTakeThem)
{
    // The unit and its disks are still in sysfs; this setting alone makes the enumeration leave
    // them out, with count 0 and no error.
    box.WriteFile("/run/platform/zarnbios/state", "ebox=0\n");
    InAppliance(box, [] {
        Disks disks;
        UniqueDiskInfoList list;
        EXPECT_EQ(DiskEnumByPortType(zarn::InOutParam(list), DISK_PORT_EUNIT, nullptr), 0);
        EXPECT_EQ(list.get(), nullptr);
    });
    // The other way to take units: this key is enough although the state file still says ebox=0.
    Info("supportsas=\"yes\"\n");
    InAppliance(box, [] {
        Disks disks;
        UniqueDiskInfoList list;
        EXPECT_EQ(DiskEnumByPortType(zarn::InOutParam(list), DISK_PORT_EUNIT, nullptr), 2);
    });
}

TEST_F(DiskEnumeration, UnreadableDiskIsPassedOver)
{
    box.Remove("/sys/block/sdb/size");
    InAppliance(box, [] {
        Disks disks;
        UniqueDiskInfoList list;
        // The count covers the disks that could be described, so one unreadable disk lowers it
        // from 2 to 1 and does not make the call fail.
        EXPECT_EQ(DiskEnumByPortType(zarn::InOutParam(list), DISK_PORT_INTERNAL, nullptr), 1);
        EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda"}));
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get disk information sdb"));
}

TEST_F(DiskEnumeration, SleepingDisksKeepTheirTemperatureUnread)
{
    InAppliance(box, [] {
        Disks disks;
        // One node of a linked list of device paths; the null pointer ends it.
        DiskPathNode asleep{nullptr, "/dev/sdf"};
        // With 0 in the first field, temperatures are read except for the disks in the list. With
        // 1, as further down, none is read.
        DiskEnumTempOptions opts{0, &asleep, nullptr};
        UniqueDiskInfoList list;
        EXPECT_EQ(DiskEnumByPortType(zarn::InOutParam(list), DISK_PORT_EUNIT, &opts), 2);
        EXPECT_EQ(Find(list.get(), "sdf")->temperature, 0);
        EXPECT_EQ(Find(list.get(), "sdg")->temperature, 34);
        // The 0 degrees must come from not asking: a command to a sleeping disk could spin it up.
        for (const SentCommand &c : disks.Sent()) EXPECT_NE(c.node, "/dev/sdf");
        DiskEnumTempOptions none{1, nullptr, nullptr};
        // The list is an in-out parameter, so a second, empty one keeps the unit's disks out of
        // this result.
        UniqueDiskInfoList cold;
        EXPECT_EQ(DiskEnumByPortType(zarn::InOutParam(cold), DISK_PORT_INTERNAL, &none), 2);
        EXPECT_EQ(Find(cold.get(), "sda")->temperature, 0);
    });
}

class DiskEnumCache : public DiskEnumeration {
protected:
    void SetUp() override
    {
        DiskEnumeration::SetUp();
        EventDaemonProgram();
    }
    // The output of a shell step that must succeed.
    std::string Out(const std::string &script) const
    {
        const RunResult r = box.Sh(script);
        // A script that ends in a non-zero status stops the test. grep -c does so when it counts
        // 0, although it prints the number, which is why a count that may be 0 needs "|| true".
        Must(r, script);
        return r.out;
    }
    // The number of writers' temporary files beside the cache.
    std::string Temporaries() const { return Out("ls -a /tmp | grep -c '^enumlist_det[.]' || true"); }
    // -1 tells a missing cache from an empty one. The path is translated because this runs outside
    // the appliance.
    off_t CacheSize() const
    {
        struct stat st;
        return ::stat(box.Path(ZARN_DISK_ENUM_CACHE).c_str(), &st) == 0 ? st.st_size : -1;
    }
};

TEST_F(DiskEnumCache, WrittenOnceAndReadWhileTheDaemonRuns)
{
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(DiskEnumCacheWrite(nullptr), 0);
    });
    // Each of the eight disks takes a record of 312 bytes, 2496 in all. The size changes with the
    // record's layout.
    EXPECT_EQ(CacheSize(), 8 * 312);
    EXPECT_EQ(Temporaries(), "0\n");
    // The disks go; the cache still tells of them while the daemon runs.
    Must(box.Sh("rm /sys/block/sdb"), "sdb goes");
    // Written after the cache, so a secureErasing of 1 below cannot have come from the file.
    box.WriteFile(ZARN_DISK_ERASING_PIDS, "/dev/sda=1\n");
    InAppliance(box, [] {
        EventDaemon daemon;
        // The cache is used only while this process is alive, so the test makes sure of it before
        // reading.
        ASSERT_TRUE(ZARNLIBCProcIsAlive("qelmd"));
        UniqueDiskInfoList list;
        // No fixture disks are set up in this body: the temperatures can come only from the cache,
        // and so can sdb, whose sysfs entry is gone.
        ASSERT_EQ(CacheRead(0xa3, list), 6);
        EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda", "sdb", "sdf", "sdg", "nvc1", "sysd1"}))
            << "the writer's order";
        const DiskInfo *a = Find(list.get(), "sda");
        EXPECT_EQ(a->temperature, 30);
        EXPECT_EQ(a->logicalBlockSize, 512);
        EXPECT_EQ(a->secureErasing, 1) << "recomputed on reading";
        EXPECT_STREQ(a->szModel, "WDC WD40EFRX-68N32N0");
        EXPECT_EQ(Find(list.get(), "nvc1")->path.slot, 1);
        EXPECT_EQ(Find(list.get(), "sdg")->path.unit, 7);
    });
    // Without the daemon the disks are asked.
    InAppliance(box, [] {
        Disks disks;
        UniqueDiskInfoList list;
        // One disk, not two: the cache still holds sdb, so this count shows that the live answer
        // was taken.
        ASSERT_EQ(CacheRead(0x01, list), 1);
        EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda"}));
        // Unlike DiskInfoEnum, where a null filter means no restriction.
        EXPECT_EQ(DiskEnumCacheRead(nullptr, zarn::OutParam(list)), -1) << "the filter is required";
    });
}

TEST_F(DiskEnumCache, TwoRecordsPassTheMaskOrTheLiveAnswerIsTaken)
{
    InAppliance(box, [] {
        Disks disks;
        // The cache is written with temperatures unread. The fixture's sda would answer 30, so a 0
        // read back later proves that the value was cached.
        DiskEnumTempOptions cold{1, nullptr, nullptr};
        ASSERT_EQ(DiskEnumCacheWrite(&cold), 0);
    });
    // Keep the records of the two internal disks: 624 bytes.
    Must(box.Sh("head -c 624 /tmp/enumlist_det > /tmp/two && cat /tmp/two > /tmp/enumlist_det"), "cut");
    // In the writer's order the first 624 bytes are the records of sda and sdb (2 * 312), so the
    // file is still well formed, only short.
    InAppliance(box, [] {
        EventDaemon daemon;
        Disks disks;
        UniqueDiskInfoList list;
        ASSERT_EQ(CacheRead(0x01, list), 2);
        EXPECT_EQ(list->pDisk->temperature, 0) << "the cached value";
        // An answer from the cache must not send a command to any disk.
        EXPECT_TRUE(disks.Sent().empty());
        UniqueDiskInfoList usb;
        // The cached records are both internal, so none passes this mask. That is not taken to
        // mean there are no USB disks: the live enumeration is asked.
        ASSERT_EQ(CacheRead(0x04, usb), 1);
        EXPECT_EQ(Names(usb.get()), (std::vector<std::string>{"sdq"})) << "none cached: the live answer";
    });
}

TEST_F(DiskEnumCache, TornCacheIsAnsweredLiveAndLeftToTheDaemon)
{
    // A cut record, and a whole record whose text has no end.
    const std::string torn[] = {std::string(312 * 2 + 100, 'x'), std::string(312, 'x')};
    // The first text is 724 bytes, two records and 100 bytes over, and fails on its length. The
    // second is exactly one record long, so it has to be refused for its unterminated text.
    for (const std::string &cache : torn) {
        SCOPED_TRACE(cache.size());
        box.WriteFile(ZARN_DISK_ENUM_CACHE, cache);
        InAppliance(box, [] {
            EventDaemon daemon;
            Disks disks;
            UniqueDiskInfoList list;
            ASSERT_EQ(CacheRead(0x01, list), 2);
            EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda", "sdb"}));
            // The 30 degrees come from the fixture disk, so the answer is live and includes a
            // temperature reading.
            EXPECT_EQ(list->pDisk->temperature, 30);
            // Only the disks asked about hear a command: none of the others
            // the daemon may have left asleep.
            for (const SentCommand &c : disks.Sent()) EXPECT_TRUE(c.node == "/dev/sda" || c.node == "/dev/sdb") << c.node;
        });
        EXPECT_EQ(box.ReadFile(ZARN_DISK_ENUM_CACHE), cache) << "the daemon's file is not rewritten";
        EXPECT_EQ(Temporaries(), "0\n");
    }
}

TEST_F(DiskEnumCache, ForeignOrLinkedCacheIsNotRead)
{
    InAppliance(box, [] {
        Disks disks;
        ASSERT_EQ(DiskEnumCacheWrite(nullptr), 0);
    });
    Must(box.Sh("rm /sys/block/sdb"), "sdb goes");
    // A cache answer would still include sdb and count 2, the live one counts 1. The daemon runs
    // in both checks, so its absence cannot be the reason for the live answer.
    const auto internal = [this] {
        InAppliance(box, [] {
            EventDaemon daemon;
            Disks disks;
            UniqueDiskInfoList list;
            ASSERT_EQ(CacheRead(0x01, list), 1);
            EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda"})) << "the live answer";
        });
    };
    Must(box.Sh("chown 65534 /tmp/enumlist_det"), "chown");
    internal();
    // The owner is set back to root first, so that the link alone is what makes the reader refuse
    // an otherwise valid cache.
    Must(box.Sh("chown 0 /tmp/enumlist_det && mv /tmp/enumlist_det /tmp/elsewhere && "
                "ln -s /tmp/elsewhere /tmp/enumlist_det"),
         "link");
    internal();
}

TEST_F(DiskEnumCache, WriterLeavesWhatOthersPutBesideTheCache)
{
    // At the old fixed temporary name a link to a file of root's, and a file
    // at a name another writer might have drawn.
    box.WriteFile("/tmp/victim", "keep\n");
    Must(box.Sh("ln -s /tmp/victim /tmp/enumlist_det.tmp"), "plant");
    box.WriteFile("/tmp/enumlist_det.AAAAAA", "another writer's\n");
    // Taken while both planted entries exist and the cache does not, so the later listing can be
    // compared once the cache's own name is filtered out.
    const std::string before = Out("ls -a /tmp | grep ^enumlist_det");
    InAppliance(box, [] {
        Disks disks;
        EXPECT_EQ(DiskEnumCacheWrite(nullptr), 0);
    });
    // Unchanged text shows that the writer did not follow the planted link.
    EXPECT_EQ(box.ReadFile("/tmp/victim"), "keep\n");
    EXPECT_EQ(box.ReadFile("/tmp/enumlist_det.AAAAAA"), "another writer's\n");
    EXPECT_EQ(Out("readlink /tmp/enumlist_det.tmp"), "/tmp/victim\n");
    EXPECT_EQ(CacheSize(), 8 * 312);
    EXPECT_EQ(Out("ls -a /tmp | grep ^enumlist_det | grep -vx enumlist_det"), before) << "no temporary file is left";
    // stat does not follow links by default, so this also shows that the cache itself is a real
    // file, owned by root and readable by others.
    EXPECT_EQ(Out("stat -c '%u %a %F' /tmp/enumlist_det"), "0 644 regular file\n");
}

TEST_F(DiskEnumCache, WritersAtOnceKeepTheirOwnTemporaryFiles)
{
    InAppliance(box, [] {
        Disks disks;
        // Four processes write 50 times each, 200 writes over the same target, to make their steps
        // overlap.
        constexpr int kWriters = 4, kWrites = 50;
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                DiskEnumTempOptions cold{1, nullptr, nullptr};
                int failed = 0;
                for (int i = 0; i < kWrites; ++i) failed += DiskEnumCacheWrite(&cold) != 0;
                // The number of failed writes is the exit status; at most 50, it fits the eight
                // bits available. _exit keeps the child from running the destructors and exit
                // handlers inherited from the parent.
                _exit(failed);
            }
            ASSERT_GT(pid, 0);
            writers.push_back(pid);
        }
        for (pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed";
        }
        struct stat st;
        ASSERT_EQ(::stat(ZARN_DISK_ENUM_CACHE, &st), 0);
        // Whichever writer came last, the file must hold one complete set of eight records,
        // neither mixed nor cut.
        EXPECT_EQ(st.st_size, 8 * 312);
    });
    EXPECT_EQ(Temporaries(), "0\n");
}

TEST_F(DiskEnumCache, ACacheThatCannotBeCreatedIsAFailure)
{
    InAppliance(box, [] {
        Disks disks;
        // This body's own read-only /tmp.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        // Mounts may be shared between namespaces, so they are made private first; otherwise the
        // new /tmp could spread beyond this body.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
        // The disks can be enumerated as before, so the failure comes from the file that cannot be
        // created. It must reach the caller and not just the log.
        EXPECT_EQ(DiskEnumCacheWrite(nullptr), -1);
    });
    EXPECT_TRUE(box.SyslogHas("fail to save enumlist, device is busy...."));
    EXPECT_FALSE(box.Exists(ZARN_DISK_ENUM_CACHE));
}

} // namespace
} // namespace zarn::test
