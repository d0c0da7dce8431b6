// Device names, partition numbers and disk letters.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "zarn/disk.h"
#include "zarn/error.h"

namespace {

// Checks how device names are taken apart into disk, partition number and disk index, using names
// alone and no devices. Most tests walk a table of names; NameCase pairs a name with the expected
// return value and the base name expected in the output buffer. The parsers differ in how they
// treat odd endings and short buffers, so a result proven for one must not be assumed for another.
struct NameCase {
    const char *name;
    int result;
    const char *base;
};

TEST(DevPartitionParse, SplitsBaseNameAndPartition)
{
    // A digit at the end is a partition for sdb3 but part of the disk's name for nvc1, where a "p"
    // has to come first. The base is written even when the number is refused, as when it overflows
    // or is negative. A trailing "p" without digits counts as partition 0 here.
    const NameCase cases[] = {
        {"sdb3", 3, "sdb"},        {"sdb", 0, "sdb"},           {"/dev/sdb3", 3, "sdb"},
        {"nvme0n1p2", 2, "nvme0n1"}, {"mmcblk0p1", 1, "mmcblk0"}, {"sdaa12", 12, "sdaa"},
        {"isdb1", 1, "isdb"},       {"nvc1", 0, "nvc1"},         {"md0", 0, "md0"},
        {"sda10", 10, "sda"},       {"", -1, ""},                {"p1", -1, ""},
        {"sds9999999999999999", -1, "sds"}, {"nvc1p-3", -1, "nvc1"}, {"nvme0n1p", 0, "nvme0n1"},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that the rows expecting an empty base show that the buffer was
        // really cleared.
        char base[32] = "junk";
        EXPECT_EQ(DevPartitionParse(c.name, base, sizeof base), c.result) << c.name;
        EXPECT_STREQ(base, c.base) << c.name;
    }
}

TEST(DevPartitionParse, BaseNameIsBoundedByTheBuffer)
{
    char base[4] = {};
    // A base too long for the buffer is cut without an error, and the result is 0 although the
    // name ends in 1.
    EXPECT_EQ(DevPartitionParse("sdabcdefgh1", base, sizeof base), 0);
    EXPECT_STREQ(base, "sda");
    EXPECT_EQ(DevPartitionParse("sda1", nullptr, 4), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(DevPartitionParse("sda1", base, 0), -1);
}

TEST(DevNameGet, NeedsRoomForTheWholePath)
{
    char name[32];
    EXPECT_EQ(DevNameGet("/dev/sdc2", name, sizeof name), 0);
    EXPECT_STREQ(name, "sdc");
    // The input path has 9 characters and needs 10 bytes with its terminator, so 9 fail even
    // though the result "sdc" would fit.
    char small[9];
    EXPECT_EQ(DevNameGet("/dev/sdc2", small, sizeof small), -1);
    EXPECT_EQ(DevNameGet(nullptr, name, sizeof name), -1);
}

TEST(DiskNameToIndex, LettersReadAsBijectiveBase26)
{
    // Letters count from a = 1 and the total is lowered by one: sdaa is 1*26+1-1 = 26 and sdba is
    // 2*26+1-1 = 52. Names without a letter after "sd" and values too large give -1.
    const std::pair<const char *, int> cases[] = {
        {"sda", 0},  {"sdz", 25},     {"sdaa", 26}, {"sdaz", 51}, {"sdba", 52}, {"/dev/sdb3", 1},
        {"sd", -1},  {"sd1", -1},     {"", -1},     {"sdzzzzzzzzzzzz", -1},
    };
    for (const auto &[name, index] : cases) EXPECT_EQ(DiskNameToIndex(name), index) << name;
    EXPECT_EQ(DiskNameToIndex(nullptr), -1);
}

TEST(DiskPartitionNumGet, ReadsThePartitionNumberOfEachKindOfName)
{
    // Here a trailing "p" without a number is an error, unlike in DevPartitionParse. For sysd
    // names the digit belongs to the disk, while for zarnboot2 it is the partition.
    const NameCase cases[] = {
        {"sdb3", 3, "sdb"},      {"sdb", 0, "sdb"},        {"mmcblk0p1", 1, "mmcblk0"}, {"nvc1p2", 2, "nvc1"},
        {"nvc1", 0, "nvc1"},     {"sysd2p1", 1, "sysd2"},  {"sysd2", 0, "sysd2"},       {"zarnboot2", 2, "zarnboot"},
        {"nvc1p", -1, "nvc1"},   {"", -1, ""},             {"sdb99999999999", -1, "sdb"},
        {"nvc1p-2", -1, "nvc1"},
    };
    for (const auto &c : cases) {
        char part[32] = "junk";
        EXPECT_EQ(DiskPartitionNumGet(c.name, part, sizeof part), c.result) << c.name;
        EXPECT_STREQ(part, c.base) << c.name;
    }
    char part[32];
    EXPECT_EQ(DiskPartitionNumGet(nullptr, part, sizeof part), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST(DiskPartitionNumRemove, CutsAtTheFirstDigitOrTheLastP)
{
    // The /dev/ prefix stays, and a name with nothing to remove is copied and still returns 0. The
    // "p" of nvc1p remains because no digit follows it.
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/sda3", "/dev/sda"}, {"sdb", "sdb"},          {"nvc1p2", "nvc1"},   {"nvc1p", "nvc1p"},
        {"mmcblk0p1", "mmcblk0"},  {"zarnboot2", "zarnboot"}, {"sysd1p3", "sysd1"}, {"sda0", "sda"},
    };
    for (const auto &[name, whole] : cases) {
        char out[32];
        EXPECT_EQ(DiskPartitionNumRemove(name, out, sizeof out), 0) << name;
        EXPECT_STREQ(out, whole) << name;
    }
    // "sdaa" needs 5 bytes with its terminator; this function fails instead of cutting the name.
    char out[4];
    EXPECT_EQ(DiskPartitionNumRemove("sdaa1", out, sizeof out), -1);
    EXPECT_EQ(DiskPartitionNumRemove(nullptr, out, sizeof out), -1);
    EXPECT_STREQ(DiskNameStripDev("/dev/sda"), "sda");
    EXPECT_STREQ(DiskNameStripDev("sda"), "sda");
    EXPECT_EQ(DiskNameStripDev(nullptr), nullptr);
}

TEST(M2AdapterCardNameGet, NamesTheFourCardsAndTheOnBoardPosition)
{
    // Indexes 0 to 3 are cards and 4 is the on-board position; outside that range the result is
    // null, so callers must test it before use.
    EXPECT_STREQ(M2AdapterCardNameGet(0), M2_CARD_NAME_0);
    EXPECT_STREQ(M2AdapterCardNameGet(3), M2_CARD_NAME_3);
    EXPECT_STREQ(M2AdapterCardNameGet(4), "ON-BOARD");
    EXPECT_EQ(M2AdapterCardNameGet(5), nullptr);
    EXPECT_EQ(M2AdapterCardNameGet(-1), nullptr);
}

} // namespace
