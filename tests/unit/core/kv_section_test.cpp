/*
 * Checks how section headers and lines are read, first on single strings and then on files in a
 * temporary directory. The header rule settled in the first tests carries the later ones: a line
 * that fails it does not open a section. Results come back in a caller's buffer or are appended to
 * a caller's list, and the library's error code tells failures apart. One test runs on private
 * mounts so that it can stand in for the system log.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/private_mounts.h"
#include "support/tempdir.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using zarn::test::InPrivateMounts;
using zarn::test::TempDir;

std::vector<std::string> Items(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    return v;
}

TEST(FileSectionName, HeaderLines)
{
    // A header needs '[' as the first byte and nothing but white space after the last ']', so
    // "[a]b]" names the section a]b and "[]" has an empty name.
    struct {
        const char *line;
        int header;
        const char *name;
    } cases[] = {
        {"[a]", 1, "a"},          {"[a]\n", 1, "a"},     {"[a] \t\r\n", 1, "a"}, {"[a]x", 0, nullptr},
        {" [a]", 0, nullptr},     {"[]", 1, ""},         {"[a]b]\n", 1, "a]b"},  {"[", 0, nullptr},
        {"]", 0, nullptr},        {"", 0, nullptr},      {"[a\n", 0, nullptr},   {"[x]\v\f", 1, "x"},
    };
    for (const auto &c : cases) {
        const int len = static_cast<int>(std::strlen(c.line));
        EXPECT_EQ(ZARNLIBCFileSectionNameParse(c.line, len), c.header) << c.line;
        char buf[16] = "untouched";
        EXPECT_EQ(ZARNLIBCFileSectionNameGet(c.line, len, buf, sizeof buf), c.header) << c.line;
        if (c.name) {
            EXPECT_STREQ(buf, c.name) << c.line;
        }
    }
    char small[2];
    // The name ab needs three bytes with its terminator. A buffer too small makes this call fail,
    // where ZARNLIBCFileGetSectionValue cuts the value instead.
    EXPECT_EQ(ZARNLIBCFileSectionNameGet("[ab]", 4, small, 2), 0);
    EXPECT_EQ(ZARNLIBCFileSectionNameParse(nullptr, 3), 0);
    EXPECT_EQ(ZARNLIBCFileSectionNameParse("[a]", -1), 0);
    EXPECT_EQ(ZARNLIBCFileSectionNameParse("[a] trailing", 3), 1) << "only the given length counts";
}

TEST(FileMatchSection, ExactNameThenWhiteSpace)
{
    EXPECT_EQ(ZARNLIBCFileMatchSection("[net]\n", 6, "net"), 1);
    EXPECT_EQ(ZARNLIBCFileMatchSection("[net] x\n", 8, "net"), 0);
    EXPECT_EQ(ZARNLIBCFileMatchSection("[Net]\n", 6, "net"), 0);
    EXPECT_EQ(ZARNLIBCFileMatchSection("[network]\n", 10, "net"), 0);
    EXPECT_EQ(ZARNLIBCFileMatchSection("[net", 4, "net"), 0);
    // A null line is -1 here, apart from 0 for no match; the header parser above answers 0 to
    // both.
    EXPECT_EQ(ZARNLIBCFileMatchSection(nullptr, 4, "net"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(FileEnumSection, PushesNamesAndCountsTheWholeList)
{
    TempDir dir;
    dir.Write("f", "top=1\n[one]\na=1\n [not]\n[two]  \n#[c]\n[three]x\n");
    SzList *l = ZARNLIBCSzListAlloc(0);
    ZARNLIBCSzListPush(&l, "old");
    // The 3 is the length of the whole list, old included. The lines with not, c and three are
    // passed over for a leading blank, a leading '#' and text after the bracket.
    EXPECT_EQ(ZARNLIBCFileEnumSection(dir.Path("f").c_str(), &l), 3);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"old", "one", "two"}));
    dir.Write("long", "[" + std::string(1100, 'n') + "]\n");
    // A name this long is an error and is not cut short.
    EXPECT_EQ(ZARNLIBCFileEnumSection(dir.Path("long").c_str(), &l), -1);
    EXPECT_EQ(ZARNLIBCFileEnumSection(dir.Path("none").c_str(), &l), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    ZARNLIBCSzListFree(l);
}

TEST(FileGetSectionValue, FromTheFirstSectionOfTheName)
{
    TempDir dir;
    dir.Write("f", "k=top\n[s]\nk = in s \n#c=1\n[t]\nk=in t\n[s]\nk=second s\n[empty]\nnovalue\n");
    const std::string f = dir.Path("f");
    char buf[16];
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "s", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "in s");
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "s", "#c", buf, sizeof buf), 0) << "no comments in sections";
    // "in t" needs five bytes, so four hold "in " and the terminator. The call still returns 0:
    // success does not prove the value complete.
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "t", "k", buf, 4), 0);
    EXPECT_STREQ(buf, "in ");
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "s", "x", buf, sizeof buf), -1);
    // 0x2000 means the section has pairs but not this key; 0x2200 covers both a section without
    // pairs and a missing one.
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x2000);
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "empty", "k", buf, sizeof buf), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x2200);
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "missing", "k", buf, sizeof buf), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x2200);
    EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "s", "k", buf, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

// Each failed argument check logs its own condition, in the names the
// appliance's logs have always shown.
TEST(FileGetSectionValue, ArgumentChecksLogTheirConditions)
{
    InPrivateMounts([] {
        // This process's own /dev/log, on a /dev of its own.
        ASSERT_EQ(::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
        zarn::UniqueFd log(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(log);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        // The socket must be bound before the log is closed and opened again, so that the next
        // syslog call connects to it.
        ASSERT_EQ(::bind(log.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::closelog();
        TempDir dir;
        dir.Write("f", "[s]\nk=v\n");
        const std::string f = dir.Path("f");
        char buf[8];
        // Each row breaks one argument, except the last, which breaks all five and still expects
        // only the szFile condition: the first failed check ends the call.
        struct {
            const char *file, *section, *key;
            char *value;
            int size;
            const char *condition;
        } cases[] = {
            {nullptr, "s", "k", buf, 8, "((void *)0) != szFile"},
            {f.c_str(), nullptr, "k", buf, 8, "((void *)0) != szSection"},
            {f.c_str(), "s", nullptr, buf, 8, "((void *)0) != szKey"},
            {f.c_str(), "s", "k", nullptr, 8, "((void *)0) != szValue"},
            {f.c_str(), "s", "k", buf, 0, "0 < cbValue"},
            {nullptr, nullptr, nullptr, nullptr, 0, "((void *)0) != szFile"},
        };
        for (const auto &c : cases) {
            ZARNLIBCErrorSet(0, "", 0);
            EXPECT_EQ(ZARNLIBCFileGetSectionValue(c.file, c.section, c.key, c.value, c.size), -1) << c.condition;
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00) << c.condition;
            // The line is queued by the time the call returns.
            char line[512];
            // MSG_DONTWAIT turns a missing log line into a failed assertion instead of an endless
            // wait; one byte is kept back for the terminator.
            const ssize_t n = ::recv(log.get(), line, sizeof line - 1, MSG_DONTWAIT);
            ASSERT_GT(n, 0) << c.condition;
            line[n] = '\0';
            EXPECT_NE(std::strstr(line, (std::string(" Invaild Argument (") + c.condition + ")=[0]").c_str()),
                      nullptr)
                << line;
            EXPECT_LT(::recv(log.get(), line, sizeof line, MSG_DONTWAIT), 0) << "one line per call";
        }
        // A value longer than the buffer is cut to it, without an error.
        dir.Write("f", "[s]\nk=0123456789\n");
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCFileGetSectionValue(f.c_str(), "s", "k", buf, sizeof buf), 0);
        // Eight bytes hold seven characters and the terminator.
        EXPECT_STREQ(buf, "0123456");
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0);
        char none[512];
        EXPECT_LT(::recv(log.get(), none, sizeof none, MSG_DONTWAIT), 0) << none;
    });
}

TEST(FileReadLines, PiecesOfAtMost1023Bytes)
{
    TempDir dir;
    dir.Write("f", "a\n\nb=" + std::string(1100, 'x') + "\nlast");
    SzList *l = ZARNLIBCSzListAlloc(0);
    EXPECT_EQ(ZARNLIBCFileReadLines(dir.Path("f").c_str(), &l), 0);
    auto items = Items(l);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], "a\n");
    EXPECT_EQ(items[1], "\n");
    // The long line has 1102 characters before its line feed. The first piece takes 1023, the next
    // the other 79 and the line feed, so an item without a final line feed need not be a whole
    // line.
    EXPECT_EQ(items[2].size(), 1023u);
    EXPECT_EQ(items[3], std::string(1102 - 1023, 'x') + "\n");
    EXPECT_EQ(items[4], "last");
    EXPECT_EQ(ZARNLIBCFileReadLines(dir.Path("none").c_str(), &l), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    EXPECT_EQ(ZARNLIBCFileReadLines(dir.Path("f").c_str(), nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    ZARNLIBCSzListFree(l);
}

TEST(FileLineMatch, PositionAndCaseFlags)
{
    // Flag 0 finds the pattern anywhere, 2 at the start and 4 at the end; 0x400 ignores case and
    // combines with them. Lines starting with '#' or ';' do not match, even with an empty pattern.
    // Text from the line feed on is left out, so "ab\nc" ends in ab.
    struct {
        const char *line, *pattern;
        int flags, match;
    } cases[] = {
        {"abc\n", "b", 0, 1},           {"abc\n", "x", 0, 0},         {"abc\n", "ab", 2, 1},
        {"abc\n", "bc", 2, 0},          {"abc\n", "bc", 4, 1},        {"abc", "bc", 4, 1},
        {"abc\n", "c\n", 4, 0},         {"ab\nc", "ab", 4, 1},        {"#abc", "a", 0, 0},
        {";abc", "", 0, 0},             {"ABC", "abc", 0, 0},         {"ABC", "abc", 0x400, 1},
        {"xABC", "abc", 0x402, 0},      {"volume1", "VOL", 0x402, 1}, {"x", "", 0, 1},
        // Texts whose upper-case form is longer than themselves.
        {"stra\xc3\x9f" "e", "SS", 0x400, 1},
        {"plain", "\xc3\x9f", 0x400, 0},
        {"\xc9\x90x", "\xe2\xb1\xaf", 0x402, 1},
        {"a\xff", "a", 0x400, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZARNLIBCFileLineMatch(c.line, c.pattern, c.flags), c.match) << c.line << " / " << c.pattern;
    // Null gives the same 0 as no match, so only the error code tells them apart.
    EXPECT_EQ(ZARNLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCFileLineMatch("a", "a", -1), 0);
}

} // namespace
