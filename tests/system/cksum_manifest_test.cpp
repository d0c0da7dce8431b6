// Checksum manifests written and checked with the appliance's cksum.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::InAppliance;
using zarn::test::ReadFile;
using zarn::test::WriteFile;

// Writes checksum manifests for a directory in the appliance, checks the directory against them
// and expects exact return codes. Line and SpecialLine make correct entries, Split takes an entry
// apart, and the tests change single fields before Manifest stores the text and Check reads it. An
// entry holds crc, size, path, size plus sample offset, and sample sum. These helpers use the
// appliance's own paths, so they run inside InAppliance, while code outside it goes through app_.
// A result of 0 means that all agrees, and 0x3800 is the usual mismatch.
std::string Bytes(size_t n, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the content is the same in
    // every run.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(gen());
    return s;
}

constexpr const char *kDir = "/tmp/boot";

class CksumManifest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.CopyIn(BuiltProgram("tests/system/platform/cksum"), "/usr/bin/cksum");
        app_.MakeDir(kDir);
    }
    Appliance app_;
};

std::string InDir(const std::string &name) { return std::string(kDir) + "/" + name; }

// In the appliance: a writer's line for a regular file of the directory.
std::string Line(const std::string &name)
{
    // The function returns a value, so a gtest ASSERT cannot be used in it. After a failure the
    // caller goes on with an empty string.
    char line[1024];
    const int rc = ZARNCksumLineMake(kDir, name.c_str(), line, sizeof line);
    EXPECT_EQ(rc, 0) << name;
    return rc == 0 ? std::string(line) : std::string();
}

// In the appliance: a line of a link or FIFO: crc "0", its size, and the
// fixed or offset sample.
std::string SpecialLine(const std::string &name)
{
    // An offset of -1 asks the call to choose one and store it here. The entry then records size +
    // offset: size 2 and offset 0 give 2 in field 4.
    std::int64_t offset = -1, sum = 0, size = 0;
    EXPECT_EQ(ZARNCksumSampleSum(InDir(name).c_str(), &offset, &sum, &size), 0x0000) << name;
    return "0 " + std::to_string(size) + " " + name + " " + std::to_string(size + offset) + " " +
           std::to_string(sum) + "\n";
}

// In the appliance: the directory's check.
int Check(bool strict = false) { return strict ? CksumCheckDirEx(kDir, 1) : ZARNCksumCheckDir(kDir); }

void Manifest(const std::string &text) { WriteFile(InDir("checksum.zarn"), text); }

// Fields of a written line.
struct Fields {
    // Kept as text because the check compares them as text; a number would lose a leading zero.
    std::string crc, size, path;
    std::int64_t size_plus_offset = 0, sum = 0;
};

Fields Split(const std::string &line)
{
    Fields f;
    // Fields are split at white space, so a name containing a space would shift the ones after it.
    std::istringstream(line) >> f.crc >> f.size >> f.path >> f.size_plus_offset >> f.sum;
    return f;
}

// Adds up fields 2, 4 and 5 over the entries; the crc takes no part. The lines "1 3 a 5 294" and
// "2 4 b 6 10" give "#Zarncksum 7 11 304". An empty line would make std::stoll throw.
std::string Trailer(const std::string &manifest)
{
    std::int64_t sizes = 0, offsets = 0, sums = 0;
    std::istringstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        Fields f = Split(line);
        sizes += std::stoll(f.size);
        offsets += f.size_plus_offset;
        sums += f.sum;
    }
    return "#Zarncksum " + std::to_string(sizes) + " " + std::to_string(offsets) + " " + std::to_string(sums) + "\n";
}

TEST_F(CksumManifest, WrittenLinesCheckForSmallLargeLinkedAndFifoEntries)
{
    for (int n = 0; n <= 5; ++n) app_.WriteFile(InDir("f" + std::to_string(n)), Bytes(static_cast<size_t>(n), n));
    app_.MakeDir(InDir("sub"));
    app_.WriteFile(InDir("sub/large"), Bytes(16u << 20, 99));
    // The target is relative, so it means the same inside and outside the appliance. The size of a
    // link is the length of its target text, which is why 2 is expected below.
    ASSERT_EQ(::symlink("f3", app_.Path(InDir("link")).c_str()), 0);
    ASSERT_EQ(::mkfifo(app_.Path(InDir("fifo")).c_str(), 0600), 0);
    InAppliance(app_, [] {
        std::string manifest;
        for (int n = 0; n <= 5; ++n) manifest += Line("f" + std::to_string(n));
        manifest += Line("sub/large");
        manifest += SpecialLine("link");
        manifest += SpecialLine("fifo");

        // The writer's crc and size are what GNU-style cksum prints: 0 bytes.
        EXPECT_EQ(Split(Line("f0")).crc, "4294967295");
        EXPECT_EQ(Split(SpecialLine("link")).size, "2");

        Manifest(manifest);
        EXPECT_EQ(Check(), 0x0000);
        EXPECT_EQ(Check(true), 0x3800) << "strict mode demands the trailer";

        Manifest(manifest + Trailer(manifest));
        EXPECT_EQ(Check(), 0x0000);
        EXPECT_EQ(Check(true), 0x0000);

        std::string wrong = Trailer(manifest);
        // Overwrites the first space and the digit after it. The sizes add up to 16777233 (15 for
        // f0 to f5, 16777216 for the large file, 2 for the link), so the total becomes 96777233.
        wrong.replace(wrong.find(' '), 2, " 9");
        Manifest(manifest + wrong);
        // A trailer is optional in the plain check, but one that is present must be right.
        EXPECT_EQ(Check(), 0x3800);
    });
}

TEST_F(CksumManifest, FlippedByteAtTheSampleIsCaught)
{
    InAppliance(app_, [] {
        const std::string path = InDir("zImage");
        std::string content = Bytes(4096, 7);
        WriteFile(path, content);
        const std::string line = Line("zImage");
        Manifest(line);
        ASSERT_EQ(Check(), 0x0000);

        Fields f = Split(line);
        // Undoes the writer's addition: a field 4 of 5000 for these 4096 bytes means offset 904.
        // Flipping the lowest bit there changes the sample sum by one.
        const std::int64_t offset = f.size_plus_offset - static_cast<std::int64_t>(content.size());
        content[static_cast<size_t>(offset)] ^= 0x01;
        WriteFile(path, content);
        EXPECT_EQ(Check(), 0x3800);
    });
}

TEST_F(CksumManifest, ChangedByteAwayFromTheSampleIsCaughtByTheCrc)
{
    InAppliance(app_, [] {
        const std::string path = InDir("rd.gz");
        std::string content = Bytes(4096, 8);
        WriteFile(path, content);
        const std::string line = Line("rd.gz");
        Manifest(line);
        ASSERT_EQ(Check(), 0x0000);

        Fields f = Split(line);
        const std::int64_t offset = f.size_plus_offset - static_cast<std::int64_t>(content.size());
        // Moves 1024 bytes towards the middle, so the index stays inside the file: 2048 gives
        // 1024, 2047 gives 3071 and 4095 gives 3071.
        const size_t away = static_cast<size_t>(offset >= 2048 ? offset - 1024 : offset + 1024);
        content[away] ^= 0x40;
        WriteFile(path, content);
        // Same size, same sampled bytes: only the crc tells.
        std::int64_t sample_offset = f.size_plus_offset, sample_sum = 0, sample_size = 0;
        // Passing the recorded field 4 instead of -1 makes the call sum at the recorded place.
        ASSERT_EQ(ZARNCksumSampleSum(path.c_str(), &sample_offset, &sample_sum, &sample_size), 0x0000);
        EXPECT_EQ(sample_sum, f.sum);
        EXPECT_EQ(Check(), 0x3800);
    });
}

// A negative field 4 is the writer's "choose an offset": in a check it must
// never pick one at random. On a zero-filled file any offset would pass.
TEST_F(CksumManifest, NegativeSampleFieldIsRefusedNotSampled)
{
    app_.WriteFile(InDir("zeros"), std::string(4096, '\0'));
    InAppliance(app_, [] {
        const Fields f = Split(Line("zeros"));
        // The crc and size are the true ones, so the refusal can come only from field 4. It has
        // its own code, 0x3200, apart from a mismatch. The last value is one above the lowest
        // 64-bit integer.
        for (const char *field4 : {"-1", "-4096", "-9223372036854775807"}) {
            Manifest(f.crc + " " + f.size + " zeros " + field4 + " 0\n");
            EXPECT_EQ(Check(), 0x3200) << field4;
        }
    });
}

TEST_F(CksumManifest, NumbersAreComparedAsText)
{
    app_.WriteFile(InDir("a"), "abc");
    InAppliance(app_, [] {
        Fields f = Split(Line("a"));
        Manifest("0" + f.crc + " " + f.size + " a " + std::to_string(f.size_plus_offset) + " " +
                 std::to_string(f.sum) + "\n");
        EXPECT_EQ(Check(), 0x3800) << "a leading zero in the crc";
        // "03" and "3" are the same number for this file of three bytes, so a numeric comparison
        // would accept the line.
        Manifest(f.crc + " 0" + f.size + " a " + std::to_string(f.size_plus_offset) + " " + std::to_string(f.sum) +
                 "\n");
        EXPECT_EQ(Check(), 0x3800) << "a leading zero in the size";
    });
}

TEST_F(CksumManifest, LastLineWithoutNewlineEndsTheCheck)
{
    app_.WriteFile(InDir("a"), "abc");
    app_.WriteFile(InDir("b"), "defg");
    InAppliance(app_, [] {
        std::string b = Line("b");
        b.pop_back();
        Manifest(Line("a") + b);
        EXPECT_EQ(Check(), 0x0000);
        EXPECT_EQ(Check(true), 0x3800);
    });
}

TEST_F(CksumManifest, EmptyLineBetweenEntriesIsAMismatch)
{
    app_.WriteFile(InDir("a"), "abc");
    app_.WriteFile(InDir("b"), "defg");
    InAppliance(app_, [] {
        // Both entries are correct, so the empty line between them alone causes the failure.
        Manifest(Line("a") + "\n" + Line("b"));
        EXPECT_EQ(Check(), 0x3800);
    });
}

TEST_F(CksumManifest, EscapeThroughDotDotIsRefusedAndLogged)
{
    // Has the same content as the listed file, so crc, size and sample all fit and only the path
    // can be the reason for the refusal.
    app_.WriteFile("/tmp/x", "abc");
    app_.WriteFile(InDir("a"), "abc");
    InAppliance(app_, [] {
        Fields f = Split(Line("a"));
        Manifest(f.crc + " " + f.size + " ../x " + std::to_string(f.size_plus_offset) + " " + std::to_string(f.sum) +
                 "\n");
        EXPECT_EQ(Check(), 0x3800);
    });
    EXPECT_TRUE(app_.SyslogHas("Realpath is not compatible with input path"));
}

TEST_F(CksumManifest, MissingEntryLogsTheRealpathFailure)
{
    // The numbers are invented: the path cannot be resolved, so nothing is there to compare them
    // with.
    app_.WriteFile(InDir("checksum.zarn"), "1 3 gone 5 294\n");
    InAppliance(app_, [] { EXPECT_EQ(Check(), 0x3800); });
    EXPECT_TRUE(app_.SyslogHas("Failed to get realpath[0x"));
}

TEST_F(CksumManifest, ToolOutputIsNeverReadBackNorFollowedThroughALink)
{
    app_.WriteFile("/tmp/victim", "keep me");
    // The link is planted where the tool's output goes. Writing through it would destroy the
    // victim's text.
    ASSERT_EQ(::symlink("/tmp/victim", app_.Path("/tmp/cksum.tmp").c_str()), 0);
    app_.WriteFile(InDir("a"), "abc");
    InAppliance(app_, [] {
        const std::string line = Line("a");
        Manifest(line);
        EXPECT_EQ(Check(), 0x0000);
        EXPECT_EQ(ReadFile("/tmp/victim"), "keep me");
        struct stat st;
        // lstat looks at the name itself. stat would follow a link left in place and report the
        // victim, which is a regular file too.
        ASSERT_EQ(::lstat("/tmp/cksum.tmp", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The file holds cksum's output for whoever looks.
        EXPECT_EQ(Split(ReadFile("/tmp/cksum.tmp")).crc, Split(line).crc);
    });
}

TEST_F(CksumManifest, FailingToolIsReported)
{
    app_.MakeDir(InDir("d"));
    app_.WriteFile(InDir("checksum.zarn"), "1 4096 d 5000 4\n");
    // A tool that fails gives 0x8100, which a caller can tell from a mismatch.
    InAppliance(app_, [] { EXPECT_EQ(Check(), 0x8100) << "cksum cannot sum a directory"; });
}

TEST_F(CksumManifest, NameWithLeadingDashIsSummedAsAFile)
{
    // Handed to the tool bare, this name would read as an option.
    app_.WriteFile(InDir("-o"), "abc");
    InAppliance(app_, [] {
        const std::string line = Line("-o");
        EXPECT_EQ(Split(line).path, "-o");
        Manifest(line);
        EXPECT_EQ(Check(), 0x0000);
    });
}

// A listed file traded for a FIFO again and again while the directory is
// checked, as a user who can write there might: every check ends, with 0 or
// a failure, whichever it met; none waits on the FIFO.
TEST_F(CksumManifest, FileSwappedForAFifoDuringTheCheckNeverBlocksIt)
{
    app_.WriteFile(InDir("a"), Bytes(4096, 3));
    ASSERT_EQ(::mkfifo(app_.Path(InDir("fifo")).c_str(), 0600), 0);
    InAppliance(app_, [] {
        Manifest(Line("a"));
        // The child loops without end and never returns into the test, so the parent has to kill
        // and reap it.
        const pid_t swapper = ::fork();
        if (swapper == 0) {
            const std::string a = InDir("a"), fifo = InDir("fifo"), aside = InDir("aside");
            for (;;) {
                // Three renames exchange the two names by way of aside: after one round "a" is the
                // FIFO, after two it is the file again. Between the first two renames "a" does not
                // exist, which a check may also meet.
                std::rename(a.c_str(), aside.c_str());
                std::rename(fifo.c_str(), a.c_str());
                std::rename(aside.c_str(), fifo.c_str());
            }
        }
        // Must come before the kill: a failed fork returns -1, and kill with -1 signals every
        // process it may reach.
        ASSERT_GT(swapper, 0);
        for (int i = 0; i < 300; ++i) {
            const int rc = Check();
            // Which code comes back depends on what the check met. A check that waited on the FIFO
            // would show as a test that hangs, not as a wrong code.
            EXPECT_TRUE(rc == 0 || rc == 0x0900 || rc == 0x3800 || rc == 0x2700) << std::hex << rc;
        }
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
    });
}

} // namespace
