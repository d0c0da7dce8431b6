/*
 * Checks how volume paths are split into number and location type, how the root directory of a
 * volume is found from a path below it, and how volume lists are sorted and table rows filtered.
 * Parsing and root lookup are driven by parameter tables, with one test instance per row. They
 * differ in strictness: the parser turns down letters after the number, whereas the root lookup
 * cuts them off. The root lookup is also compared with the pattern-based search, which serves as
 * the reference for its shortcut.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "volume/volume_internal.h"
#include "zarn/core.h"

namespace {

struct ParseCase {
    const char *path;
    int result, number, type;
};

// GoogleTest finds this overload by argument type and prints the path in failure messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class VolumePathParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VolumePathParse, GivesNumberAndLocation)
{
    const auto &c = GetParam();
    // Values that no row expects, so a field the parser forgets to set on success shows up as -5.
    VolumePath vp{-5, -5};
    ASSERT_EQ(ZARNVolumePathParse(c.path, &vp), c.result) << c.path;
    // The zeros in rows with result 0 are fillers: number and type are compared only when the path
    // was recognised.
    if (c.result == 1) {
        EXPECT_EQ(vp.number, c.number) << c.path;
        EXPECT_EQ(vp.type, c.type) << c.path;
    }
}

// A missing number is accepted and reported as 0, as in "/volume", but "/volumes" is no match
// since a letter follows the bare prefix. The type is a single bit: 0x01 for a plain volume, 0x02
// for X, 0x04 for USB, 0x08 for SATA and 0x40 for Gluster.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePathParse,
    ::testing::Values(ParseCase{"/volume1", 1, 1, 0x01}, ParseCase{"/volume12/share/x", 1, 12, 0x01},
                      ParseCase{"/volume", 1, 0, 0x01}, ParseCase{"/volumeX3", 1, 3, 0x02},
                      ParseCase{"/volumeX3/a", 1, 3, 0x02}, ParseCase{"/volumeUSB2/usbshare", 1, 2, 0x04},
                      ParseCase{"/volumeSATA1/satashare", 1, 1, 0x08},
                      ParseCase{"/volumeSATA/satashare", 1, 0, 0x08}, ParseCase{"/volumeGluster4", 1, 4, 0x40},
                      // Letters after the number of a checked prefix.
                      ParseCase{"/volume1abc", 0, 0, 0}, ParseCase{"/volumeX3a/b", 0, 0, 0},
                      ParseCase{"/volumes", 0, 0, 0}, ParseCase{"/tmp", 0, 0, 0}, ParseCase{"", 0, 0, 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(VolumePathParseArgs, NullIsABadParameter)
{
    VolumePath vp;
    EXPECT_EQ(ZARNVolumePathParse(nullptr, &vp), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNVolumePathParse("/volume1", nullptr), -1);
}

struct RootCase {
    const char *path;
    int result;
    const char *root;
    int type;
};

void PrintTo(const RootCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class VolumeRootPathGet : public ::testing::TestWithParam<RootCase> {};

TEST_P(VolumeRootPathGet, FindsTheVolumeRoot)
{
    const auto &c = GetParam();
    VolumeRoot r{};
    ASSERT_EQ(ZARNVolumeRootPathGet(c.path, &r), c.result) << c.path;
    // Failing rows carry an empty root and type 0 only to fill the struct; the output is not
    // checked for them.
    if (c.result == 0) {
        EXPECT_STREQ(r.root, c.root) << c.path;
        EXPECT_EQ(r.type, c.type) << c.path;
    }
}

// For USB and SATA volumes the root includes the share directory, so "/volumeUSB1/usbshare1-2/f"
// gives "/volumeUSB1/usbshare1-2" and a path with some other directory there has no root. Plain
// "/volume" fails here although the parser accepts it with number 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumeRootPathGet,
    ::testing::Values(
        RootCase{"/volume1", 0, "/volume1", 0x01}, RootCase{"/volume1/a/b/c", 0, "/volume1", 0x01},
        // The text after the number is not checked.
        RootCase{"/volume1abc", 0, "/volume1", 0x01},
        RootCase{"/volume1.snap_3/x/y", 0, "/volume1.snap_3", 0x01},
        RootCase{"/volumeGluster2/brick", 0, "/volumeGluster2", 0x40},
        RootCase{"/volumeX5/share", 0, "/volumeX5", 0x02},
        RootCase{"/volumeUSB1/usbshare1-2/f", 0, "/volumeUSB1/usbshare1-2", 0x04},
        RootCase{"/volumeUSB1/usbshare/f", 0, "/volumeUSB1/usbshare", 0x04},
        RootCase{"/volumeUSB1/usbshare9/f", 0, "/volumeUSB1/usbshare9", 0x04},
        RootCase{"/volumeUSB1/other/f", -1, "", 0},
        RootCase{"/volumeSATA1/satashare1-2/f", 0, "/volumeSATA1/satashare1-2", 0x08},
        RootCase{"/volumeSATA2/satashare/f", 0, "/volumeSATA2/satashare", 0x08},
        RootCase{"/volumeSATA2/satashareX/f", -1, "", 0},
        // The eSATA volume without a number.
        RootCase{"/volumeSATA/satashare1-2/f", 0, "/volumeSATA/satashare1-2", 0x08},
        RootCase{"/volumeSATA/satashare/f", 0, "/volumeSATA/satashare", 0x08},
        RootCase{"/volumeSATA/satashare", 0, "/volumeSATA/satashare", 0x08}, RootCase{"/tmp/x", -1, "", 0},
        RootCase{"/volume", -1, "", 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// The shortcut for plain volume roots decides as the patterns do.
TEST(VolumeRootPathGetArgs, ShortcutAgreesWithThePatterns)
{
    // Inputs where a hand-written digit scan and a pattern could disagree: leading zeros, signs
    // and spaces before the number, a suffix with nothing after its dot, nine and ten digits, and
    // the largest 32-bit int.
    const char *paths[] = {"/volume1",        "/volume12/a",     "/volume007",      "/volume1abc",
                           "/volume1.snap_3", "/volume1.x/y",    "/volume1.",       "/volume123456789",
                           "/volume1234567890/x", "/volume-1",   "/volume+1",       "/volume 1",
                           "/volumeX",        "/volumeX3",       "/volumeX03/s",    "/volumeX3.snap_1",
                           "/volumeX-3",      "/volumeX1234567890", "/volumeGluster4", "/volumeUSB1/usbshare",
                           "/volume",         "/volumes1",       "/volume1/",       "/volume2147483647"};
    for (const char *path : paths) {
        VolumeRoot fast{}, slow{};
        // The pattern search supplies the expected result, so a change to the patterns must be
        // matched in the shortcut or this test fails.
        const int want = zarn::volume::RootPathByPatterns(path, &slow);
        ASSERT_EQ(ZARNVolumeRootPathGet(path, &fast), want) << path;
        // When both refuse the path there is no root to compare.
        if (want != 0) continue;
        EXPECT_STREQ(fast.root, slow.root) << path;
        EXPECT_EQ(fast.type, slow.type) << path;
    }
}

TEST(VolumeRootPathGetArgs, RootThatDoesNotFitIsRefused)
{
    VolumeRoot r{};
    std::string path = "/volumeUSB1/usbshare" + std::string(200, 'z') + "/f";
    EXPECT_EQ(ZARNVolumeRootPathGet(path.c_str(), &r), -1);
    EXPECT_EQ(ZARNVolumeRootPathGet(nullptr, &r), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

// Builds one zero-filled list node. Taking the next node as an argument lets nested calls write a
// list in reading order, with the innermost call making the tail.
VolumeInfo *Node(int number, VolumeInfo *next)
{
    auto *v = static_cast<VolumeInfo *>(calloc(1, sizeof(VolumeInfo)));
    v->number = number;
    v->next = next;
    return v;
}

TEST(VolumeInfoListSort, OrdersByNumberByRelinking)
{
    VolumeInfo *list = Node(3, Node(1, Node(4, Node(1, Node(2, nullptr)))));
    // Remembers the first of the two nodes numbered 1 by address, to tell it from its twin after
    // sorting.
    VolumeInfo *first_one = list->next;
    // The returned head must replace the old one: the node numbered 3 led the list before and is
    // fourth afterwards, so walking from it would miss three nodes.
    list = ZARNVolumeInfoListSort(list);
    std::string order;
    for (VolumeInfo *v = list; v; v = v->next) order += std::to_string(v->number);
    EXPECT_EQ(order, "11234");
    // The address shows both that nodes are relinked rather than their contents swapped and that
    // the sort is stable.
    EXPECT_EQ(list, first_one) << "equal numbers keep their order";
    ZARNVolumeInfoListFree(list);
    EXPECT_EQ(ZARNVolumeInfoListSort(nullptr), nullptr);
    ZARNVolumeInfoListFree(nullptr);
}

TEST(VolumeTabLocationFilter, KeepsRowsOfTheMask)
{
    VolumeTabRow row{};
    row.location = 0x04;
    int mask = 0x0c;
    // The answers are handler verdicts. 0x04 & 0x0c is non-zero, so the row is kept (0); 0x04 &
    // 0x03 is zero, so it is dropped (1). A missing mask drops the row as well, while a missing
    // row gives 3, the verdict that aborts a table read.
    EXPECT_EQ(VolumeTabLocationFilter(&row, &mask), 0);
    mask = 0x03;
    EXPECT_EQ(VolumeTabLocationFilter(&row, &mask), 1);
    EXPECT_EQ(VolumeTabLocationFilter(&row, nullptr), 1);
    EXPECT_EQ(VolumeTabLocationFilter(nullptr, &mask), 3);
}

} // namespace
