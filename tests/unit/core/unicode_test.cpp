/*
 * Checks case-blind comparison and upper-casing of UTF-8 and UTF-16 text, mainly through tables of
 * inputs and expected answers. The functions report failure in their return value and leave the
 * reason in a library-wide error code, so a test reads that code right after the call it belongs
 * to. The upper-casing tests centre on text whose length changes, because there the caller's
 * buffer size and the returned length part ways. The comparison relies on one collator shared by
 * all callers, which is also exercised from several threads at once.
 */
#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zarn/core.h"

namespace {

TEST(UnicodeCaseCmp, IgnoresCaseAndCollates)
{
    struct {
        const char *a, *b;
        // Compared for equality, not just by sign, so the function must return exactly -1, 0 or 1.
        // The pair "a" and "B" gives -1 although the byte 0x61 is greater than 0x42, which a plain
        // byte comparison would order the other way.
        int r;
    } cases[] = {
        {"abc", "ABC", 0},       {"abc", "abd", -1},        {"b", "A", 1},
        {"stra\xc3\x9f" "e", "STRASSE", 0}, {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 0},
        {"", "", 0},             {"", "a", -1},             {"a", "B", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(ZARNLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), c.r) << c.a << " " << c.b;
}

TEST(UnicodeCaseCmp, InvalidUtf8AndNullAreErrors)
{
    // The error value is -2 because -1 already means "sorts before". The byte 0xff can't occur in
    // UTF-8; the literal is split so that the b isn't read as part of the hex escape.
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrCaseCmp("a\xff" "b", "ab"), -2);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x8000);
    // A lead byte with nothing after it: text cut in the middle of a character is an error too,
    // also in the second argument.
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrCaseCmp("ab", "\xc3"), -2);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x8000);
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrCaseCmp(nullptr, "ab"), -2);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(UnicodeCaseCmp, SharedCollatorAcrossThreads)
{
    EXPECT_NE(ZARNLIBCUnicodeCollatorOpen(), nullptr);
    EXPECT_EQ(ZARNLIBCUnicodeCollatorOpen(), ZARNLIBCUnicodeCollatorOpen());
    std::vector<std::thread> ts;
    // One counter per thread, so no two threads write the same element; the values are read only
    // after every join.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (ZARNLIBCUnicodeUtf8StrCaseCmp("stra\xc3\x9f" "e", "STRASSE") != 0) ++bad[t];
        });
    for (auto &t : ts) t.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(UnicodeUpper, TextThatGrows)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"abc", "ABC"},
        {"\xc3\x9f", "SS"},                 // sharp s: one character becomes two
        {"\xc9\x90", "\xe2\xb1\xaf"},       // U+0250 -> U+2C6F: two bytes become three
        {"x\xc9\x90\xc9\x90", "X\xe2\xb1\xaf\xe2\xb1\xaf"},
        {"\xef\xac\x81", "FI"},             // ligature fi
        {"", ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        int n = ZARNLIBCUnicodeUtf8StrUpper(c.in, buf, sizeof buf);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
        // A null buffer with size 0 asks for the length alone, without the NUL, so a caller has to
        // allocate n + 1 bytes.
        EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper(c.in, nullptr, 0), n) << "size query " << c.in;
    }
}

TEST(UnicodeUpper, TooSmallGivesEmptyTextAndTheNeededLength)
{
    char buf[3] = "zz";
    // A result equal to or above the buffer size means the text did not fit: here 3 >= 3. The
    // buffer is emptied rather than left with half a character.
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper("\xc9\x90", buf, 3), 3); // needs 3 + NUL
    EXPECT_STREQ(buf, "");
    char ok[4];
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper("\xc9\x90", ok, 4), 3);
    EXPECT_STREQ(ok, "\xe2\xb1\xaf");
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper("a\xff", ok, 4), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x8000);
    // Null is accepted only together with size 0; with a size of 4 it is a bad parameter.
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCUnicodeUtf8StrUpper("a", ok, -1), -1);
}

TEST(UnicodeUpper16, EnlargesTheBufferIncludingTheExactFit)
{
    // "ab" upper-cased is 2 units: a 2-unit buffer has no room for the NUL.
    const UChar src[] = {u'a', u'b', 0};
    auto *buf = static_cast<UChar *>(std::malloc(2 * sizeof(UChar)));
    ASSERT_NE(buf, nullptr);
    // The buffer goes in by address because the call may replace it. It must therefore come from
    // malloc, and the caller frees whatever pointer is there afterwards.
    EXPECT_EQ(ZARNLIBCUnicodeUtf16StrUpper(src, &buf, 2), 2);
    EXPECT_EQ(buf[0], u'A');
    EXPECT_EQ(buf[1], u'B');
    EXPECT_EQ(buf[2], 0);
    std::free(buf);

    const UChar sharp[] = {0xdf, 0xdf, 0};
    buf = static_cast<UChar *>(std::malloc(1 * sizeof(UChar)));
    // Each sharp s becomes two units, so one unit of room has to grow to at least five: four
    // letters and the NUL.
    EXPECT_EQ(ZARNLIBCUnicodeUtf16StrUpper(sharp, &buf, 1), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buf)), u"SSSS");
    std::free(buf);

    EXPECT_EQ(ZARNLIBCUnicodeUtf16StrUpper(nullptr, &buf, 1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

} // namespace
