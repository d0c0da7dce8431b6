// Disk records without disks: lists, the container bits, the records of the
// enumeration cache, the tools' hex dumps and the status-debug SMART items.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk_files_internal.h"
#include "disk/state/disk_hex_dump_internal.h"

namespace {

// Exercises disk records built in memory: their linked list, their binary form in the enumeration
// cache, and the parsers for tool dumps and SMART texts. Record makes a zeroed heap record whose
// fields have known values; it passes to a list through DiskListPush or is freed by the cache
// fixture after being written. The cache tests write and read through one temporary stream, so it
// has to be flushed and rewound between the two. The dump tests build text in the tools' layout
// and read it through an in-memory stream.
DiskInfo *Record(const char *name, int type, int index)
{
    auto *info = static_cast<DiskInfo *>(std::calloc(1, sizeof(DiskInfo)));
    info->path = DiskPath{index, type, 0, 0, -1};
    std::snprintf(info->szDevName, sizeof info->szDevName, "%s", name);
    std::snprintf(info->szDevPath, sizeof info->szDevPath, "/dev/%s", name);
    std::snprintf(info->szModel, sizeof info->szModel, "model of %s", name);
    info->size = 4000787030016ull;
    info->temperature = 33;
    info->logicalBlockSize = 512;
    return info;
}

std::vector<std::string> Names(const DiskInfoList *list)
{
    std::vector<std::string> names;
    // A node without a record appears as "(none)", so an unwanted empty node would show up in the
    // comparison.
    for (; list; list = list->next) names.emplace_back(list->pDisk ? list->pDisk->szDevName : "(none)");
    return names;
}

TEST(DiskList, PushAppendsAtTheTail)
{
    zarn::UniqueDiskInfoList list;
    // The push gets the address of the head pointer because the first one must replace the null
    // head.
    DiskListPush(zarn::InOutParam(list), Record("sda", DISK_CONTAINER_INTERNAL, 1));
    DiskListPush(zarn::InOutParam(list), Record("sdb", DISK_CONTAINER_INTERNAL, 2));
    DiskListPush(zarn::InOutParam(list), Record("sysd1", DISK_CONTAINER_SYSD, 1));
    // A null record adds no node, and a null list address is tolerated.
    DiskListPush(zarn::InOutParam(list), nullptr);
    DiskListPush(nullptr, nullptr);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda", "sdb", "sysd1"}));
}

TEST(DiskList, FilterRemovesSystemDisks)
{
    zarn::UniqueDiskInfoList list;
    // System disks stand at the head, in the middle and at the tail, so each kind of unlinking is
    // tried.
    DiskListPush(zarn::InOutParam(list), Record("sysd1", DISK_CONTAINER_SYSD, 1));
    DiskListPush(zarn::InOutParam(list), Record("sda", DISK_CONTAINER_INTERNAL, 1));
    DiskListPush(zarn::InOutParam(list), Record("sysd2", DISK_CONTAINER_SYSD, 2));
    DiskListPush(zarn::InOutParam(list), Record("sdb", DISK_CONTAINER_INTERNAL, 2));
    DiskListPush(zarn::InOutParam(list), Record("sysd3", DISK_CONTAINER_SYSD, 3));
    // The return value counts the nodes that stay, 2, not the 3 that were removed.
    EXPECT_EQ(DiskInfoListFilter(zarn::InOutParam(list), DiskNodeIsSysd), 2);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda", "sdb"}));
    EXPECT_EQ(DiskInfoListFilter(nullptr, DiskNodeIsSysd), 0);
    DiskInfoList *empty = nullptr;
    EXPECT_EQ(DiskInfoListFilter(&empty, DiskNodeIsSysd), 0);
    EXPECT_EQ(DiskNodeIsSysd(nullptr), 1);
    DiskInfoList bare{nullptr, nullptr};
    EXPECT_EQ(DiskNodeIsSysd(&bare), 1) << "a node without a record goes";
    ZARNDiskInfoListFree(nullptr);
    DiskInfoFree(nullptr);
}

TEST(DiskContainer, BitsOfThePortTypes)
{
    // Indexed by port type, with -1 where a type has no container bit. The bits cannot be computed
    // by shifting: type 2 gives 0x08 and type 3 gives 0x02, while types 4, 8 and 9 share 0x04.
    const int expected[12] = {-1, 0x01, 0x08, 0x02, 0x04, -1, -1, 0x20, 0x04, 0x04, -1, 0x80};
    for (int type = 0; type < 12; ++type) {
        // A value outside the table, to prove that a refused type leaves the output alone.
        int bit = 12345;
        const int rc = DiskPortToContainer(type, &bit);
        if (expected[type] < 0) {
            EXPECT_EQ(rc, -1) << type;
            EXPECT_EQ(bit, 12345) << "nothing written for type " << type;
        } else {
            EXPECT_EQ(rc, 0) << type;
            EXPECT_EQ(bit, expected[type]) << type;
        }
    }
    int bit = 0;
    EXPECT_EQ(DiskPortToContainer(12, &bit), -1);
    EXPECT_EQ(DiskPortToContainer(-1, &bit), -1);
}

// A cache file written record by record, as the writer does.
class DiskEnumCacheFile : public ::testing::Test {
protected:
    // The stream is opened by the member initializer, and the check sits here because a fatal
    // failure in SetUp keeps the test body from running. TearDown still runs then, hence its null
    // test.
    void SetUp() override { ASSERT_NE(f, nullptr); }
    void TearDown() override
    {
        if (f) std::fclose(f);
    }
    // Takes over the record and frees it once written, so the caller must not use it again. A
    // failed ASSERT leaves just this helper, not the calling test.
    void Write(DiskInfo *info)
    {
        ASSERT_EQ(DiskEnumDetailWrite(f, info), 0);
        DiskInfoFree(info);
    }
    int Read(int mask, DiskInfoList **out)
    {
        // Switching a stream from writing to reading needs a flush or a reposition in between; the
        // rewind also starts the read at the first record.
        std::fflush(f);
        std::rewind(f);
        return DiskEnumDetailListRead(f, mask, out);
    }
    // A file from tmpfile is removed when it is closed, so the tests leave nothing behind.
    FILE *f = std::tmpfile();
};

TEST_F(DiskEnumCacheFile, RecordsAreFieldByField)
{
    DiskInfo *info = Record("sdb", DISK_CONTAINER_EUNIT, 7);
    // The order is index, type, unit, partition, slot. In the stored record the slot comes second
    // instead, which the checks below pin down.
    info->path = DiskPath{7, DISK_CONTAINER_EUNIT, 2, 3, -1};
    Write(info);
    std::fflush(f);
    // The five numbers fill bytes 0 to 19, the texts begin at 20, 36 and 164, the size takes 296
    // to 303 and the last two numbers end at 312. Changing this layout makes existing cache files
    // unreadable.
    ASSERT_EQ(std::ftell(f), 312);
    unsigned char raw[312];
    std::rewind(f);
    ASSERT_EQ(std::fread(raw, 1, sizeof raw, f), sizeof raw);
    int32_t i32[5];
    // Copied with memcpy because a byte array has no guaranteed alignment for wider types.
    std::memcpy(i32, raw, sizeof i32);
    EXPECT_EQ(i32[0], 7);  // index
    EXPECT_EQ(i32[1], -1); // slot
    EXPECT_EQ(i32[2], 2);  // type
    EXPECT_EQ(i32[3], 2);  // unit
    EXPECT_EQ(i32[4], 3);  // partition
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 20), "sdb");
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 36), "/dev/sdb");
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 164), "model of sdb");
    uint64_t size;
    std::memcpy(&size, raw + 296, sizeof size);
    EXPECT_EQ(size, 4000787030016ull);
    int32_t tail[2];
    std::memcpy(tail, raw + 304, sizeof tail);
    EXPECT_EQ(tail[0], 33);
    EXPECT_EQ(tail[1], 512);
}

TEST_F(DiskEnumCacheFile, ReadKeepsTheKindsOfTheMask)
{
    Write(Record("sda", DISK_CONTAINER_INTERNAL, 1));
    Write(Record("sdq", DISK_CONTAINER_USB, 17));
    Write(Record("sdb", DISK_CONTAINER_INTERNAL, 2));
    zarn::UniqueDiskInfoList list;
    // The result counts the records kept: the USB one in the middle is read past, and the two
    // internal ones are linked in file order.
    EXPECT_EQ(Read(DISK_CONTAINER_INTERNAL, zarn::OutParam(list)), 2);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"sda", "sdb"}));
    const DiskInfo &b = *list->next->pDisk;
    EXPECT_EQ(b.path.index, 2);
    EXPECT_EQ(b.path.slot, -1);
    EXPECT_EQ(b.size, 4000787030016ull);
    EXPECT_EQ(b.temperature, 33);
    EXPECT_EQ(b.logicalBlockSize, 512);
    EXPECT_EQ(b.secureErasing, 0);
    EXPECT_STREQ(b.szModel, "model of sdb");

    // A mask that fits no record is no error: the count is 0 and the list is null.
    zarn::UniqueDiskInfoList none;
    EXPECT_EQ(Read(DISK_CONTAINER_CACHE, zarn::OutParam(none)), 0);
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(DiskEnumCacheFile, TornOrUnterminatedCacheIsRefused)
{
    Write(Record("sda", DISK_CONTAINER_INTERNAL, 1));
    Write(Record("sdb", DISK_CONTAINER_INTERNAL, 2));
    std::fflush(f);
    ASSERT_EQ(std::ftell(f), 624);
    // Seven bytes after two whole records of 312 make a torn third one. The entire read is
    // refused, not just the tail.
    std::fputs("partial", f);
    // A marker address that is compared but not dereferenced; finding it unchanged shows that the
    // output was not written.
    DiskInfoList *list = reinterpret_cast<DiskInfoList *>(0x1);
    EXPECT_EQ(Read(-1, &list), DISK_ENUM_CACHE_CORRUPT);
    EXPECT_EQ(list, reinterpret_cast<DiskInfoList *>(0x1)) << "nothing handed out";

    // The torn file cannot be reused for the second case. Storing the new stream in f lets
    // TearDown close it.
    std::fclose(f);
    f = std::tmpfile();
    Write(Record("sda", DISK_CONTAINER_INTERNAL, 1));
    DiskEnumDetail rec;
    // Filling the record with 'x' leaves its text fields without a terminator, which the reader
    // must notice before using them as strings. The type is then set to a real kind so that the
    // kind itself is not at issue.
    std::memset(&rec, 'x', sizeof rec);
    rec.type = DISK_CONTAINER_INTERNAL;
    ASSERT_EQ(std::fwrite(&rec, sizeof rec, 1, f), 1u);
    EXPECT_EQ(Read(-1, &list), DISK_ENUM_CACHE_CORRUPT);
    EXPECT_EQ(DiskEnumDetailListRead(nullptr, -1, &list), DISK_ENUM_CACHE_READ_ERROR);
}

TEST_F(DiskEnumCacheFile, EmptyCacheHasNoRecord)
{
    zarn::UniqueDiskInfoList list;
    EXPECT_EQ(Read(-1, zarn::OutParam(list)), 0);
    EXPECT_EQ(DiskEnumDetailWrite(nullptr, nullptr), -1);
}

int SctTemperature(const std::string &dump)
{
    // fmemopen wants a non-const buffer, but mode "r" does not write to it, so the cast leaves the
    // caller's text intact.
    FILE *f = fmemopen(const_cast<char *>(dump.data()), dump.size(), "r");
    const int t = DiskSctStatusDumpTemperature(f);
    std::fclose(f);
    return t;
}

std::string SgRawDump(int temperature)
{
    std::string out = "SCSI Status: Good \n\nReceived 512 bytes of data:\n";
    // Prints 32 lines of 16 bytes with an extra space after the eighth, which a parser has to step
    // over. Byte 200 is on the line starting at c0, which is 192, as its ninth value.
    for (int off = 0; off < 512; off += 16) {
        char line[128];
        int n = std::snprintf(line, sizeof line, " %02x    ", off);
        for (int i = 0; i < 16; ++i)
            n += std::snprintf(line + n, sizeof line - n, " %02x%s", off + i == 200 ? temperature : 0, i == 7 ? " " : "");
        out += std::string(line) + "\n";
    }
    return out;
}

TEST(DiskToolDumps, SctStatusTemperatureIsByte200)
{
    EXPECT_EQ(SctTemperature(SgRawDump(41)), 41);
    EXPECT_EQ(SctTemperature(SgRawDump(100)), 100);
    EXPECT_EQ(SctTemperature(SgRawDump(120)), -1) << "above 100 is no reading";
    EXPECT_EQ(SctTemperature("Received 0 bytes of data:\n"), -1);
    // The line with offset c0 is there but ends before its ninth value.
    EXPECT_EQ(SctTemperature(" c0     00 01\n"), -1) << "a short line";
    EXPECT_EQ(SctTemperature(""), -1);
}

int SctSupport(const std::string &dump)
{
    FILE *f = fmemopen(const_cast<char *>(dump.data()), dump.size(), "r");
    const int s = DiskIdentifyDumpSctSupport(f);
    std::fclose(f);
    return s;
}

std::string IdentifyDump(unsigned word206)
{
    std::string out = "Response for IDENTIFY DEVICE ATA command:\n";
    // Prints 32 lines of 8 words. Word 206 is on the line at c8, which is 200, as its seventh
    // value. The filler 0x4040 has bit 0 clear, so reading a neighbouring word would not report
    // support.
    for (int off = 0; off < 256; off += 8) {
        char line[128];
        int n = std::snprintf(line, sizeof line, " %02x    ", off);
        for (int i = 0; i < 8; ++i) n += std::snprintf(line + n, sizeof line - n, " %04x", off + i == 206 ? word206 : 0x4040);
        out += std::string(line) + "\n";
    }
    return out;
}

TEST(DiskToolDumps, SctSupportIsBit0OfWord206)
{
    // 0x3d ends in binary 1101 and 0x3c in 1100, so the two dumps differ in bit 0 alone.
    EXPECT_EQ(SctSupport(IdentifyDump(0x003d)), 1);
    EXPECT_EQ(SctSupport(IdentifyDump(0x003c)), 0);
    EXPECT_EQ(SctSupport(IdentifyDump(0x003d).substr(IdentifyDump(0).find('\n') + 1)), 0) << "no header, no answer";
    EXPECT_EQ(SctSupport(""), 0);
}

TEST(DiskSmartInfoItems, FourTextsPerItemInOrder)
{
    DiskSmartInfo *list = nullptr;
    // Semicolons separate the items and empty ones are passed over. After the "#" come name,
    // current, worst and raw value; the text carries no id or threshold, so those two pointers
    // stay null.
    ASSERT_EQ(DiskSmartInfoParse(";;#Raw_Read_Error_Rate, 100, 99, 0;#Temperature, 64, 50, 36", &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->szId, nullptr);
    EXPECT_STREQ(list->szName, "Raw_Read_Error_Rate");
    EXPECT_STREQ(list->szCurrent, "100");
    EXPECT_STREQ(list->szWorst, "99");
    EXPECT_EQ(list->szThreshold, nullptr);
    EXPECT_STREQ(list->szRaw, "0");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->szName, "Temperature");
    EXPECT_STREQ(list->next->szRaw, "36");
    EXPECT_EQ(list->next->next, nullptr);
    DiskSmartInfoListFree(list);

    // Starts from a marker address to prove that empty text sets the output to null instead of
    // leaving it.
    list = reinterpret_cast<DiskSmartInfo *>(0x1);
    ASSERT_EQ(DiskSmartInfoParse("", &list), 0);
    EXPECT_EQ(list, nullptr) << "an empty value is an empty list";
}

TEST(DiskSmartInfoItems, FieldsAreCutToTheirWidth)
{
    DiskSmartInfo *list = nullptr;
    const std::string longText(100, 'n');
    // Of the 100 characters 31 are kept, and the item is still accepted.
    ASSERT_EQ(DiskSmartInfoParse(("#" + longText + ", 1, 2, 3").c_str(), &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->szName), std::string(31, 'n'));
    DiskSmartInfoListFree(list);
}

} // namespace
