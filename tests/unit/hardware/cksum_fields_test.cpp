// The manifest's field syntax, the trailer, the tool-line compare and the
// containment test.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "../../../hardware/lib/cksum/cksum_internal.h"

namespace {

// Pins the text rules of the manifest parser on literal strings, so no file is opened and cksum is
// not run. A Fields object is a cursor: one read starts where the last one stopped, so an entry's
// head must be parsed before its tail on the same object.
TEST(CksumFields, NumbersHoldFifteenCharacters)
{
    zarn::cksum::Fields f("1234567890123456 7\n");
    // The width limit splits a run rather than dropping its rest: of 16 digits, 15 come back now
    // and the last "6" is the next field.
    EXPECT_EQ(f.Next(15), "123456789012345");
    EXPECT_EQ(f.Next(15), "6");
    EXPECT_EQ(f.Next(15), "7");
    EXPECT_EQ(f.Next(15), "");
}

TEST(CksumFields, EntryLineSyntax)
{
    zarn::cksum::Entry e;
    zarn::cksum::Fields f(" \t4153718207\t3  dir/a 5 294 trailing words\n");
    // The words after the fifth field don't fail the line.
    ASSERT_TRUE(zarn::cksum::ParseEntryHead(f, e));
    ASSERT_TRUE(zarn::cksum::ParseEntryTail(f, e));
    EXPECT_EQ(e.crc, "4153718207");
    EXPECT_EQ(e.size, "3");
    EXPECT_EQ(e.path, "dir/a");
    EXPECT_EQ(e.size_plus_offset, 5);
    EXPECT_EQ(e.sum, 294);

    const std::string fits = "1 2 " + std::string(255, 'p') + " 3 4";
    zarn::cksum::Fields full(fits);
    EXPECT_TRUE(zarn::cksum::ParseEntryHead(full, e));
    const std::string too_long = "1 2 " + std::string(256, 'p') + " 3 4";
    // One character over the limit fails the head, so a long path is never accepted cut to 255.
    zarn::cksum::Fields over(too_long);
    EXPECT_FALSE(zarn::cksum::ParseEntryHead(over, e));
}

TEST(CksumFields, Trailer)
{
    std::int64_t t[3];
    ASSERT_TRUE(zarn::cksum::ParseTrailer("#Zarncksum 10 20 30\n", t));
    EXPECT_EQ(t[0], 10);
    EXPECT_EQ(t[1], 20);
    EXPECT_EQ(t[2], 30);
    EXPECT_TRUE(zarn::cksum::ParseTrailer("# \tZarncksum\t1 2 3", t));
    // The name is matched by case and as a whole word, and "#" must be the very first character.
    EXPECT_FALSE(zarn::cksum::ParseTrailer("#zarncksum 1 2 3", t));
    EXPECT_FALSE(zarn::cksum::ParseTrailer("#Zarncksums 1 2 3", t));
    EXPECT_FALSE(zarn::cksum::ParseTrailer("#Zarncksum 1 2", t));
    EXPECT_FALSE(zarn::cksum::ParseTrailer(" #Zarncksum 1 2 3", t));
}

TEST(CksumFields, ToolLineComparesText)
{
    using zarn::cksum::CompareToolLine;
    EXPECT_EQ(CompareToolLine("4153718207 3 a\n", "4153718207", "3"), 0);
    EXPECT_EQ(CompareToolLine("  4153718207 3\n", "4153718207", "3"), 0);
    // Equal numbers aren't enough: a leading zero makes the text differ.
    EXPECT_EQ(CompareToolLine("4153718207 3 a\n", "04153718207", "3"), 0x3800);
    EXPECT_EQ(CompareToolLine("4153718207 3 a\n", "4153718207", "03"), 0x3800);
    EXPECT_EQ(CompareToolLine("4153718207 3 a\n", "415371820", "3"), 0x3800);
    EXPECT_EQ(CompareToolLine("\n", "0", "0"), 0x3800);
    EXPECT_EQ(CompareToolLine("", "0", "0"), 0x3800);
}

TEST(CksumFields, ContainmentComparesWholeComponents)
{
    using zarn::cksum::Contains;
    EXPECT_TRUE(Contains("/d", "/d/x"));
    EXPECT_TRUE(Contains("/d/", "/d/x/y"));
    // "/d" is a string prefix of "/d2", but the next character is no separator.
    EXPECT_FALSE(Contains("/d", "/d2"));
    EXPECT_FALSE(Contains("/d", "/d2/x"));
    EXPECT_FALSE(Contains("/d", "/d"));
    EXPECT_FALSE(Contains("/d", "/"));
    EXPECT_TRUE(Contains("/", "/x"));
    EXPECT_FALSE(Contains("/", "/"));
}

} // namespace
