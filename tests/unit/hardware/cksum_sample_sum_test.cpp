#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::TempDir;

struct Sample {
    int rc;
    std::int64_t offset, sum, size;
};

Sample Take(const std::string &path, std::int64_t in)
{
    Sample s{0, in, -7, -7};
    s.rc = ZARNCksumSampleSum(path.c_str(), &s.offset, &s.sum, &s.size);
    return s;
}

// Checking an entry: field 4 is size plus offset; the four bytes at the
// (adjusted) offset are summed as unsigned values.
struct CheckCase {
    std::string content;
    std::int64_t field4;
    std::int64_t offset, sum;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.content.size() << " bytes, field 4 " << c.field4; }

class SampleCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SampleCheck, SumsFourBytesAtTheAdjustedOffset)
{
    const auto &c = GetParam();
    TempDir dir;
    dir.Write("f", c.content);
    Sample s = Take(dir.Path("f"), c.field4);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.offset, c.offset);
    EXPECT_EQ(s.sum, c.sum);
    EXPECT_EQ(s.size, static_cast<std::int64_t>(c.content.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SampleCheck,
    ::testing::Values(
        // A file of 0 bytes has the fixed sum whatever field 4 says.
        CheckCase{"", 12345, 0, 2767},
        CheckCase{"\x01", 1, 0, 1},
        // Two bytes: both are read from offset 0 and added.
        CheckCase{"\x05\x07", 2, 0, 12}, CheckCase{"\x05\x07", 3, 0, 12},
        CheckCase{"abc", 3 + 2, 0, 'a' + 'b' + 'c'},
        CheckCase{"\x01\x02\x03\x04", 4, 0, 10},
        // Offset 1 in 4 bytes runs past the end: moved back to size - 4.
        CheckCase{"\x01\x02\x03\x04", 4 + 1, 0, 10},
        CheckCase{"\x01\x02\x03\x04\x05", 5 + 1, 1, 2 + 3 + 4 + 5},
        // Offset 3 of 5 bytes: size - 4.
        CheckCase{"\x01\x02\x03\x04\x05", 5 + 3, 1, 2 + 3 + 4 + 5},
        // Offsets above 3 that run past the end go back by 4.
        CheckCase{"0123456789", 10 + 8, 4, '4' + '5' + '6' + '7'},
        CheckCase{"0123456789", 10 + 6, 6, '6' + '7' + '8' + '9'},
        // Bytes are unsigned: 0xff four times is 1020.
        CheckCase{std::string("xx\xff\xff\xff\xffyy"), 8 + 2, 2, 1020}),
    [](const auto &info) {
        return "Size" + std::to_string(info.param.content.size()) + "Field" + std::to_string(info.param.field4);
    });

TEST(SampleSum, WriterOffsetChecksWithTheSameBytes)
{
    TempDir dir;
    for (int len : {1, 2, 3, 4, 5, 6, 7, 8, 64, 4099}) {
        std::string content;
        for (int i = 0; i < len; ++i) content.push_back(static_cast<char>(i * 37 + 11));
        dir.Write("f", content);
        for (int round = 0; round < 50; ++round) {
            Sample w = Take(dir.Path("f"), -1);
            ASSERT_EQ(w.rc, 0);
            ASSERT_GE(w.offset, 0);
            ASSERT_LT(w.offset, len);
            Sample c = Take(dir.Path("f"), w.size + w.offset);
            ASSERT_EQ(c.rc, 0);
            EXPECT_EQ(c.offset, w.offset) << "len " << len;
            EXPECT_EQ(c.sum, w.sum) << "len " << len;
        }
    }
}

TEST(SampleSum, FixedSamplesForFilesWithoutBytes)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    Sample fifo = Take(dir.Path("fifo"), -1);
    EXPECT_EQ(fifo.rc, 0);
    EXPECT_EQ(fifo.offset, 51);
    EXPECT_EQ(fifo.sum, 1824);
    EXPECT_EQ(fifo.size, 0);

    Sample chr = Take("/dev/null", 999);
    EXPECT_EQ(chr.rc, 0);
    EXPECT_EQ(chr.offset, 130);
    EXPECT_EQ(chr.sum, 1814);
    EXPECT_EQ(chr.size, 0);

    if (::mknod(dir.Path("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {
        Sample blk = Take(dir.Path("blk"), -1);
        EXPECT_EQ(blk.rc, 0);
        EXPECT_EQ(blk.offset, 117);
        EXPECT_EQ(blk.sum, 2552);
        EXPECT_EQ(blk.size, 0);
    }
}

TEST(SampleSum, LinkIsNotFollowed)
{
    TempDir dir;
    dir.Write("target", "0123456789");
    ASSERT_EQ(::symlink("target", dir.Path("link").c_str()), 0);
    // Size is the length of the target text, the sum equals the offset.
    Sample s = Take(dir.Path("link"), 6 + 4);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 6);
    EXPECT_EQ(s.offset, 4);
    EXPECT_EQ(s.sum, 4);
}

TEST(SampleSum, Failures)
{
    TempDir dir;
    dir.Write("f", "hello");
    Sample s = Take(dir.Path("f"), 4); // field 4 one below the size
    EXPECT_EQ(s.rc, 0x3200);
    EXPECT_EQ(s.offset, 4) << "outputs are written only on success";
    EXPECT_EQ(s.sum, -7);
    EXPECT_EQ(Take(dir.Path("missing"), 1).rc, 0x2700);
    // A directory has a size but no bytes to read.
    ASSERT_EQ(::mkdir(dir.Path("d").c_str(), 0755), 0);
    EXPECT_EQ(Take(dir.Path("d"), 1 << 20).rc, 0x0a00);
    // An offset far past the end reads nothing.
    EXPECT_EQ(Take(dir.Path("f"), 5 + 1000).rc, 0x0a00);
    std::int64_t v = 0;
    EXPECT_NE(ZARNCksumSampleSum(nullptr, &v, &v, &v), 0);
}

} // namespace
