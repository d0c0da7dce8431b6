/*
 * Tests the string helpers: trimming, splitting, lower-casing and replacing. Most of them work in
 * place when the destination is null and otherwise write to a separate buffer, leaving the source
 * alone. The tests check the return value, the text and, for refusals, the error code: 0x0d00 for
 * bad arguments and 0x0100 for too little room. The splitting helpers at the end append to a list
 * that the caller has allocated and must free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarn/core.h"

namespace {

struct TrimCase {
    const char *in;
    const char *out;
};

TEST(StrTrimSpace, BlanksThenOnePairOfQuotes)
{
    // Blanks go first, then at most one pair of double quotes, and nothing is trimmed after that:
    // "\" a \"" keeps its inner spaces and a doubled pair loses only the outer one. A lone quote
    // cannot be both ends of a pair, so it stays. Vertical tab and form feed do not count as
    // blanks.
    const TrimCase cases[] = {
        {" \"x\"\n", "x"},     {"\"\"", ""},         {"\"", "\""},           {"  \t\r\n", ""},
        {"a b", "a b"},        {"\" a \"", " a "},   {"'q'", "'q'"},         {"\"\"x\"\"", "\"x\""},
        {"\"a", "\"a"},        {"\v x \f", "\v x \f"}, {"", ""},             {" \"\" ", ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        EXPECT_EQ(ZARNLIBCStrTrimSpace(buf.data(), nullptr), static_cast<int>(std::strlen(c.out))) << c.in;
        // The std::string keeps its old size after the trim, so the text is compared only up to
        // the new terminator.
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
}

TEST(StrTrimSpace, IntoSeparateBufferOrRefusesOverlap)
{
    char src[] = "  val  ";
    char dst[16];
    EXPECT_EQ(ZARNLIBCStrTrimSpace(src, dst), 3);
    EXPECT_STREQ(dst, "val");
    EXPECT_STREQ(src, "  val  ");
    // A destination inside the source is refused, since the copy would overwrite text still to be
    // read. The exact same address, used below, is the in-place case and is allowed.
    EXPECT_EQ(ZARNLIBCStrTrimSpace(src, src + 1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCStrTrimSpace(src, src), 3);
    EXPECT_STREQ(src, "val");
    EXPECT_EQ(ZARNLIBCStrTrimSpace(nullptr, dst), -1);
}

TEST(StrTrim, GivenCharactersAndNoQuoteHandling)
{
    char a[] = " \"x\" ";
    // A null character set means blanks, and the quotes stay, which is the difference from
    // StrTrimSpace.
    EXPECT_EQ(ZARNLIBCStrTrim(a, nullptr, nullptr), 3);
    EXPECT_STREQ(a, "\"x\"");
    char b[] = "--x-y--";
    // Only the ends are trimmed; the dash between x and y stays.
    EXPECT_EQ(ZARNLIBCStrTrim(b, nullptr, "-"), 3);
    EXPECT_STREQ(b, "x-y");
    char c[] = "---";
    EXPECT_EQ(ZARNLIBCStrTrim(c, nullptr, "-"), 0);
    EXPECT_STREQ(c, "");
}

TEST(StrSepNonEmpty, SkipsEmptyPieces)
{
    char text[] = "a,,b";
    char *cur = text;
    EXPECT_STREQ(ZARNLIBCStrSepNonEmpty(&cur, ","), "a");
    EXPECT_STREQ(ZARNLIBCStrSepNonEmpty(&cur, ","), "b");
    EXPECT_EQ(ZARNLIBCStrSepNonEmpty(&cur, ","), nullptr);
    // Once the text is used up, further calls keep returning null.
    EXPECT_EQ(ZARNLIBCStrSepNonEmpty(&cur, ","), nullptr);
    char *null_cur = nullptr;
    EXPECT_EQ(ZARNLIBCStrSepNonEmpty(&null_cur, ","), nullptr);
    EXPECT_EQ(ZARNLIBCStrSepNonEmpty(nullptr, ","), nullptr);
    char only[] = "===";
    cur = only;
    // Text made of delimiters alone has no piece to return, so the first call already gives null.
    EXPECT_EQ(ZARNLIBCStrSepNonEmpty(&cur, "="), nullptr);
}

TEST(StrCaseLower, InPlaceOrIntoBufferThatFits)
{
    char a[] = "MiXeD 1";
    // With no destination the size is not used, so 0 is fine here.
    EXPECT_EQ(ZARNLIBCStrCaseLower(a, nullptr, nullptr, 0), a);
    EXPECT_STREQ(a, "mixed 1");
    char b[] = "ABC";
    char dst[4];
    EXPECT_EQ(ZARNLIBCStrCaseLower(b, nullptr, dst, 4), dst);
    EXPECT_STREQ(dst, "abc");
    EXPECT_STREQ(b, "ABC");
    // "ABC" needs four bytes with its terminator, so a size of 3 is refused.
    EXPECT_EQ(ZARNLIBCStrCaseLower(b, nullptr, dst, 3), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0100);
    EXPECT_EQ(ZARNLIBCStrCaseLower(nullptr, nullptr, dst, 4), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(StrReplace, FirstOccurrenceOnly)
{
    char a[16] = "a b c";
    EXPECT_EQ(ZARNLIBCStrReplace(a, " ", "_", nullptr, sizeof a), 1);
    EXPECT_STREQ(a, "a_b c");
    char b[16] = "x-y";
    // The text grows from three to five characters, so the tail has to move before the new piece
    // goes in.
    EXPECT_EQ(ZARNLIBCStrReplace(b, "-", "<->", nullptr, sizeof b), 1);
    EXPECT_STREQ(b, "x<->y");
    EXPECT_EQ(ZARNLIBCStrReplace(b, "<->", "", nullptr, sizeof b), 1);
    EXPECT_STREQ(b, "xy");
    char dst[16];
    EXPECT_EQ(ZARNLIBCStrReplace(b, "x", "long", dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "longy");
    EXPECT_STREQ(b, "xy");
    EXPECT_EQ(ZARNLIBCStrReplace(b, "q", "r", nullptr, sizeof b), 0);
}

TEST(StrReplace, RoomIsCheckedEvenWhenAbsent)
{
    char a[8] = "abcde";
    // The room is worked out as if the pattern were found: 5 - 2 + 3 characters and a terminator
    // make 7 bytes, more than the 6 given.
    EXPECT_EQ(ZARNLIBCStrReplace(a, "zz", "zzz", nullptr, 6), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0100);
    EXPECT_STREQ(a, "abcde");
    EXPECT_EQ(ZARNLIBCStrReplace(a, "b", "BB", nullptr, 6), -1);
    // 5 - 1 + 2 characters and a terminator make exactly 7, so this size is just enough.
    EXPECT_EQ(ZARNLIBCStrReplace(a, "b", "BB", nullptr, 7), 1);
    EXPECT_EQ(ZARNLIBCStrReplace(nullptr, "b", "c", nullptr, 7), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

} // namespace

namespace {

std::vector<std::string> ListItems(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

TEST(StrTokAndSep, NonEmptyTokensOrEveryToken)
{
    SzList *l = ZARNLIBCSzListAlloc(0);
    EXPECT_EQ(ZARNLIBCStrTok(",a,,b,", ",", &l), 2);
    EXPECT_EQ(ListItems(l), (std::vector<std::string>{"a", "b"}));
    // Cleared so that the next comparison sees only what StrSep adds.
    ZARNLIBCSzListClear(l);
    // Four commas make five pieces, the empty ones at both ends included.
    EXPECT_EQ(ZARNLIBCStrSep(",a,,b,", ",", &l), 5);
    EXPECT_EQ(ListItems(l), (std::vector<std::string>{"", "a", "", "b", ""}));
    EXPECT_EQ(ZARNLIBCStrTok(nullptr, ",", &l), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    // The list must already exist; a null one is refused, not created.
    SzList *none = nullptr;
    EXPECT_EQ(ZARNLIBCStrSep("a", ",", &none), -1);
    ZARNLIBCSzListFree(l);
}

TEST(StrSepPair, TrimmedKeyAndValue)
{
    SzList *l = ZARNLIBCSzListAlloc(0);
    // An earlier entry shows that the pair is appended and does not replace the list.
    ZARNLIBCSzListPush(&l, "before");
    EXPECT_EQ(ZARNLIBCStrSepPair(" k = v \n", &l), 0);
    EXPECT_EQ(ListItems(l), (std::vector<std::string>{"before", "k", "v"}));
    // The split is at the first equals sign, so the second one stays in the value, and the quotes
    // around it are removed.
    EXPECT_EQ(ZARNLIBCStrSepPair("K=\"a=b\"", &l), 0);
    EXPECT_EQ(ListItems(l).back(), "a=b");
    EXPECT_EQ(ZARNLIBCStrSepPair("=v", &l), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCStrSepPair("novalue", &l), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    // "before" and two pairs make five; the two refused lines added nothing.
    EXPECT_EQ(l->count, 5);
    ZARNLIBCSzListFree(l);
}

} // namespace
