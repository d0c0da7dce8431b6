// Manifest checks that end before cksum is run: malformed lines, escapes,
// the trailer without entries, unreadable manifests. The round trips with
// the appliance's cksum run in the appliance sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::TempDir;

struct LineCase {
    const char *name;
    std::string manifest;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class MalformedManifest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MalformedManifest, IsAMismatch)
{
    TempDir dir;
    dir.Write("a", "abc");
    dir.Write("checksum.zarn", GetParam().manifest);
    EXPECT_EQ(ZARNCksumCheckDir(dir.path().c_str()), 0x3800);
    EXPECT_EQ(CksumCheckDirEx(dir.path().c_str(), 1), 0x3800);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedManifest,
    ::testing::Values(LineCase{"Empty", ""}, LineCase{"EmptyLine", "\n"}, LineCase{"Blanks", "  \t \n"},
                      LineCase{"OnlyTrailer", "#Zarncksum 0 0 0\n"},
                      LineCase{"OtherComment", "# Zarnsum 3 7 294\n"}, LineCase{"Hash", "#\n"},
                      LineCase{"OneField", "1\n"}, LineCase{"TwoFields", "1 3\n"},
                      LineCase{"ThreeFields", "1 3 a\n"}, LineCase{"FourFields", "1 3 a 5\n"},
                      LineCase{"Field4NotANumber", "1 3 a x 294\n"},
                      LineCase{"Field5NotANumber", "1 3 a 5 2x\n"},
                      LineCase{"MissingFile", "1 3 nothere 5 294\n"},
                      LineCase{"DotDot", "1 3 ../a 5 294\n"},
                      LineCase{"TheDirectoryItself", "1 3 . 5 294\n"},
                      LineCase{"PathTooLong", "1 3 " + std::string(256, 'a') + " 5 294\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CksumManifest, EscapeIntoSiblingWithSamePrefixIsRefused)
{
    TempDir top;
    ASSERT_EQ(::mkdir(top.Path("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(top.Path("d2").c_str(), 0755), 0);
    top.Write("d2/x", "abc");
    top.Write("d/checksum.zarn", "1 3 ../d2/x 5 294\n");
    EXPECT_EQ(ZARNCksumCheckDir(top.Path("d").c_str()), 0x3800);
}

TEST(CksumManifest, EscapeThroughLinkToOutsideDirectoryIsRefused)
{
    TempDir top;
    ASSERT_EQ(::mkdir(top.Path("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(top.Path("outside").c_str(), 0755), 0);
    top.Write("outside/x", "abc");
    ASSERT_EQ(::symlink(top.Path("outside").c_str(), top.Path("d/out").c_str()), 0);
    top.Write("d/checksum.zarn", "1 3 out/x 5 294\n");
    EXPECT_EQ(ZARNCksumCheckDir(top.Path("d").c_str()), 0x3800);
}

TEST(CksumManifest, ArgumentAndOpenFailures)
{
    EXPECT_EQ(ZARNCksumCheckDir(nullptr), 0x3100);
    EXPECT_EQ(ZARNCksumCheckDir(""), 0x3100);
    TempDir dir;
    EXPECT_EQ(ZARNCksumCheckDir(dir.path().c_str()), 0x0900);
    // A manifest path that does not fit is refused, not cut.
    EXPECT_EQ(ZARNCksumCheckDir(("/" + std::string(250, 'x')).c_str()), 0x3800);
}

TEST(CksumManifest, DirectoryAsManifestIsRefusedAtTheOpen)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Path("checksum.zarn").c_str(), 0755), 0);
    EXPECT_EQ(ZARNCksumCheckDir(dir.path().c_str()), 0x0900);
}

// What another user can plant in a directory root checks (the update
// directory, a recovery patch): a FIFO or a link at the manifest's name, or
// at a name it lists as a regular file. The check ends at once with a
// failure; it neither blocks nor reads through the link.
struct PlantCase {
    const char *name;
    const char *at;     // the planted name in the directory
    const char *target; // a link's target; a FIFO when null
    int code;
};

void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.name; }

class PlantedInCheckedDirectory : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedInCheckedDirectory, CheckEndsAtOnceWithAFailure)
{
    const PlantCase &c = GetParam();
    TempDir top;
    ASSERT_EQ(::mkdir(top.Path("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(top.Path("fifo").c_str(), 0600), 0);
    top.Write("secret", "abc");
    // What a followed manifest link would read: a line that matches.
    top.Write("d/listed", "1 3 a 5 294\n");
    if (std::string(c.at) != "checksum.zarn") top.Write("d/checksum.zarn", "1 3 a 5 294\n");
    const std::string planted = top.Path(std::string("d/") + c.at);
    if (c.target) {
        ASSERT_EQ(::symlink(c.target, planted.c_str()), 0);
    } else {
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    // In a child of its own: a check that blocked would be killed at the limit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(ZARNCksumCheckDir(top.Path("d").c_str()) >> 8);
    const zarn::test::Waited w = zarn::test::WaitForChild(pid, std::chrono::seconds(30));
    ASSERT_FALSE(w.timed_out) << "the check blocked";
    EXPECT_EQ(w.status, c.code >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    Hazards, PlantedInCheckedDirectory,
    ::testing::Values(PlantCase{"FifoAsManifest", "checksum.zarn", nullptr, 0x0900},
                      PlantCase{"LinkAsManifest", "checksum.zarn", "listed", 0x0900},
                      PlantCase{"LinkToFifoAsManifest", "checksum.zarn", "../fifo", 0x0900},
                      PlantCase{"FifoAsListedFile", "a", nullptr, 0x3800},
                      PlantCase{"LinkToFifoAsListedFile", "a", "../fifo", 0x3800},
                      PlantCase{"LinkOutOfTheDirectoryAsListedFile", "a", "../secret", 0x3800},
                      PlantCase{"LinkToDevZeroAsListedFile", "a", "/dev/zero", 0x3800}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// A program may move the tool output out of the shared /tmp: the compare
// reads it there, and null gives the default back.
TEST(CksumToolOutput, MovedFileIsTheOneCompared)
{
    zarn::test::TempDir dir;
    dir.Write("out", "123 45 name\n");
    ASSERT_EQ(ZARNCksumToolOutputSet(dir.Path("out").c_str()), 0);
    EXPECT_EQ(CksumOutputCompare("123", "45"), 0);
    EXPECT_EQ(CksumOutputCompare("123", "46"), ZARN_CKSUM_E_MISMATCH);
    EXPECT_EQ(ZARNCksumToolOutputSet(""), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNCksumToolOutputSet(std::string(5000, 'a').c_str()), ZARN_E_BAD_PARAM);
    EXPECT_EQ(CksumOutputCompare("123", "45"), 0) << "a refused path keeps the one set";
    EXPECT_EQ(ZARNCksumToolOutputSet(nullptr), 0);
}
