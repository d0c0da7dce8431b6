/*
 * Runs the key=value file readers and writers on real files in temporary directories. Readers fill
 * a hash from the file; writers take a hash and either edit matching lines or write the file anew.
 * The checks pair return values with error codes, the resulting text and, in several writer tests,
 * the number of directory entries, which would show a temporary file left behind. Tests that
 * change owners or mount a file system skip themselves without root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::kNoMount;
using zarn::test::TempDir;

// Owns one library hash for a test's scope. The library gets the address of h when it adds
// entries, so the destructor frees whatever table h holds at the end. It must not be copied, since
// both copies would free the same table.
struct Hash {
    SzHash *h = ZARNLIBCSzHashAlloc(0);
    ~Hash() { ZARNLIBCSzHashFree(h); }
    Hash &Set(const char *k, const char *v)
    {
        ZARNLIBCSzHashSetValue(&h, k, v);
        return *this;
    }
    const char *Get(const char *k) const { return ZARNLIBCSzHashGetValue(h, k); }
};

TEST(FileGetPair, LaterLineWinsAndCommentsAreSkipped)
{
    TempDir dir;
    dir.Write("f", "K=1\nK=2\n#C=1\n;D=1\n  #E=1\nnovalue\n=x\nQ=\"quoted\"\n A = b = c \n");
    Hash h;
    // The 4 matches the distinct keys K, #E, Q and A, not the five lines that set them. A '#'
    // starts a comment only in the first column, so the indented line yields the key #E. The first
    // '=' splits the line for A.
    EXPECT_EQ(ZARNLIBCFileGetPair(dir.Path("f").c_str(), &h.h), 4);
    EXPECT_STREQ(h.Get("K"), "2");
    EXPECT_STREQ(h.Get("#E"), "1");
    EXPECT_STREQ(h.Get("Q"), "quoted");
    EXPECT_STREQ(h.Get("A"), "b = c");
    EXPECT_EQ(h.Get("C"), nullptr);
    EXPECT_EQ(ZARNLIBCFileGetPair(dir.Path("none").c_str(), &h.h), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
}

TEST(FileGetKeys, AllKeysOrTheFirstLineOfEachWantedKey)
{
    TempDir dir;
    dir.Write("f", "a=1\nb:2\n#c=3\na=4\nc = 5\n=d=6\nnosep\n");
    {
        Hash h;
        // Either separator ends a key here, and one in front is skipped, so "=d=6" gives d. A
        // later line wins: a is 4.
        EXPECT_EQ(ZARNLIBCFileGetKeys(dir.Path("f").c_str(), nullptr, &h.h, "=:"), 4);
        EXPECT_STREQ(h.Get("a"), "4");
        EXPECT_STREQ(h.Get("b"), "2");
        EXPECT_STREQ(h.Get("c"), "5");
        EXPECT_STREQ(h.Get("d"), "6");
    }
    {
        Hash h;
        SzList *want = ZARNLIBCSzListAlloc(0);
        ZARNLIBCSzListPush(&want, "a");
        ZARNLIBCSzListPush(&want, "c");
        // With a list of wanted keys the first line of each counts instead, so a is 1 where the
        // full read gave 4.
        EXPECT_EQ(ZARNLIBCFileGetKeys(dir.Path("f").c_str(), want, &h.h, "="), 2);
        EXPECT_STREQ(h.Get("a"), "1");
        EXPECT_STREQ(h.Get("c"), "5");
        EXPECT_EQ(want->count, 2) << "the caller's list is not consumed";
        ZARNLIBCSzListFree(want);
    }
    Hash h;
    EXPECT_EQ(ZARNLIBCFileGetKeys(dir.Path("f").c_str(), nullptr, &h.h, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(FileGetSection, PairsOfTheFirstSectionOnly)
{
    TempDir dir;
    dir.Write("f", "a=top\n[s]\na=1\n#b=2\nbad\n[t]\nc=3\n[s]\nd=4\n");
    Hash h;
    h.Set("old", "x");
    // The 3 is the size of the whole hash: old from before, plus a and #b. Inside a section '#' is
    // part of the key, and reading stops at [t], so d from the second [s] is absent.
    EXPECT_EQ(ZARNLIBCFileGetSection(dir.Path("f").c_str(), "s", &h.h), 3);
    EXPECT_STREQ(h.Get("a"), "1");
    EXPECT_STREQ(h.Get("#b"), "2");
    EXPECT_EQ(h.Get("d"), nullptr);
    Hash none;
    // A section that does not exist gives 0, not -1.
    EXPECT_EQ(ZARNLIBCFileGetSection(dir.Path("f").c_str(), "zz", &none.h), 0);
}

struct SetKeysCase {
    const char *before; // null: no file
    std::vector<std::pair<const char *, const char *>> values;
    std::vector<const char *> drop;
    // Counts lines replaced, keys appended and lines dropped. A drop key that is not in the file
    // adds nothing: setting A and B while dropping the absent Z gives 2.
    int result;
    const char *after;
};

TEST(FileSetKeys, ReplacesDropsAndAppends)
{
    // Only the first line of a key is touched, so K=1, K=2 with K set to 9 becomes K=9, K=2.
    // Spaces and quotes around the old pair do not hide the key, while a commented line stays as
    // it is.
    const SetKeysCase cases[] = {
        {"K=1\nK=2\n", {{"K", "9"}}, {}, 1, "K=9\nK=2\n"},
        {"K=1\nK=2\n", {}, {"K"}, 1, "K=2\n"},
        {"A=1\n  K = x\n#K=c\n\n", {{"K", "v"}}, {}, 1, "A=1\nK=v\n#K=c\n\n"},
        {"A=1", {{"B", "2"}}, {}, 1, "A=1\nB=2\n"},
        {"A=1\n", {{"B", "2"}, {"A", "0"}}, {"Z"}, 2, "A=0\nB=2\n"},
        {nullptr, {{"B", "2"}}, {}, 1, "B=2\n"},
        {"", {}, {}, 0, ""},
        {"\"K=1\"\n", {{"K", "2"}}, {}, 1, "K=2\n"},
        // An unterminated last line that is replaced or dropped leaves no
        // empty line before the appended keys.
        {"A=1\nK=2", {{"K", "9"}, {"Z", "z"}}, {}, 2, "A=1\nK=9\nZ=z\n"},
        {"A=1\nK=2", {{"Z", "z"}}, {"K"}, 2, "A=1\nZ=z\n"},
        {"A=1\n#c", {{"Z", "z"}}, {}, 1, "A=1\n#c\nZ=z\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string f = dir.Path("conf");
        if (c.before) dir.Write("conf", c.before);
        Hash values, drop;
        for (const auto &[k, v] : c.values) values.Set(k, v);
        for (const char *k : c.drop) drop.Set(k, "");
        EXPECT_EQ(ZARNLIBCFileSetKeys(f.c_str(), values.h, drop.h, nullptr), c.result) << (c.before ? c.before : "-");
        EXPECT_EQ(dir.Read("conf"), c.after) << (c.before ? c.before : "-");
        EXPECT_EQ(values.h->count, 0) << "written keys leave the hash";
        // The one entry is conf itself; a temporary file left by the rewrite would make two.
        EXPECT_EQ(zarn::test::DirEntries(dir.path()), 1u);
    }
}

TEST(FileSetKeys, RefusesBadFormatAndLineBreaks)
{
    TempDir dir;
    dir.Write("conf", "A=1\n");
    const std::string f = dir.Path("conf");
    Hash v;
    v.Set("A", "2");
    EXPECT_EQ(ZARNLIBCFileSetKeys(f.c_str(), v.h, nullptr, "%s=%s%s\n"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x4000);
    // Written as it stands, this value would add a line root=yes of its own to the file.
    v.Set("B", "x\nroot=yes");
    EXPECT_EQ(ZARNLIBCFileSetKeys(f.c_str(), v.h, nullptr, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(dir.Read("conf"), "A=1\n");
    EXPECT_EQ(ZARNLIBCFileSetKeys(f.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ZARNLIBCFileSetKeys(dir.path().c_str(), v.h, nullptr, nullptr), -1);
}

TEST(FileSetKeys, KeepsOwnerAndModeOrGivesNewFile0644)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string f = dir.Path("conf");
    dir.Write("conf", "A=1\n");
    ASSERT_EQ(chown(f.c_str(), 4321, 8765), 0);
    // chown can clear set-id bits, so the mode is set after it.
    ASSERT_EQ(chmod(f.c_str(), 02640), 0);
    Hash v;
    v.Set("A", "2");
    ASSERT_EQ(ZARNLIBCFileSetKeys(f.c_str(), v.h, nullptr, "%s=\"%s\"\n"), 1);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(dir.Read("conf"), "A=\"2\"\n");
    Hash n;
    n.Set("B", "1");
    ASSERT_EQ(ZARNLIBCFileSetKeys(dir.Path("new").c_str(), n.h, nullptr, nullptr), 1);
    ASSERT_EQ(stat(dir.Path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileSetPair, WritesTheWholeFileInSlotOrder)
{
    TempDir dir;
    const std::string f = dir.Path("conf");
    dir.Write("conf", "old=1\n");
    Hash p;
    p.Set("ab", "1").Set("a", "2").Set("ba", "3");
    EXPECT_EQ(ZARNLIBCFileSetPair(f.c_str(), p.h, nullptr), 0);
    // The order comes from the hash table, not from the calls to Set, so a change to the hashing
    // or the table size can change this text. The old line is gone because the whole file is
    // replaced.
    EXPECT_EQ(dir.Read("conf"), "a=2\nba=3\nab=1\n");
    // The hash still holds all three pairs after the first write, unlike with ZARNLIBCFileSetKeys,
    // which removes what it has written.
    EXPECT_EQ(ZARNLIBCFileSetPair(dir.Path("new").c_str(), p.h, "%s=\"%s\"\n"), 0);
    EXPECT_EQ(dir.Read("new"), "a=\"2\"\nba=\"3\"\nab=\"1\"\n");
    EXPECT_EQ(zarn::test::DirEntries(dir.path()), 2u);
}

TEST(FileSetPair, ChecksBeforeTouchingTheFile)
{
    TempDir dir;
    const std::string f = dir.Path("conf");
    dir.Write("conf", "old=1\n");
    Hash p;
    p.Set("a", "1");
    EXPECT_EQ(ZARNLIBCFileSetPair(f.c_str(), p.h, "%s %s\n"), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    p.Set("b", "two\nlines");
    EXPECT_EQ(ZARNLIBCFileSetPair(f.c_str(), p.h, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCFileSetPair(f.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCFileSetPair(nullptr, p.h, nullptr), -1);
    EXPECT_EQ(dir.Read("conf"), "old=1\n");
}

// A malformed format is the hash writer's bad parameter; neither an existing
// file nor a missing one is touched, and no temporary file stays behind.
TEST(FileSetPair, MalformedFormatIsTheHashWritersBadParameter)
{
    const char *const formats[] = {"%s %s\n", "%s=%s", "=%s%s\n", "%s=%d\n", "%s=%s%s\n", ""};
    for (const char *format : formats) {
        TempDir dir;
        dir.Write("conf", "old=1\n");
        Hash p;
        p.Set("a", "1");
        ZARNLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(ZARNLIBCFileSetPair(dir.Path("conf").c_str(), p.h, format), -1) << format;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00) << format;
        EXPECT_STREQ(ZARNLIBCErrorFileGet(), "sz_hash_write_file") << format;
        EXPECT_EQ(ZARNLIBCFileSetPair(dir.Path("missing").c_str(), p.h, format), -1) << format;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00) << format;
        EXPECT_EQ(dir.Read("conf"), "old=1\n") << format;
        EXPECT_EQ(zarn::test::DirEntries(dir.path()), 1u) << format;
    }
}

TEST(FileSetPair, FullFileSystemLeavesOldFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir dir;
    const std::string mnt = dir.Path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string f = mnt + "/conf";
    // The lambda answers with a number: 0 for success, 22 to 25 for the check that failed.
    int rc = zarn::test::OnFullTmpfs(mnt, f, "old=1\n", [&] {
        SzHash *h = ZARNLIBCSzHashAlloc(0);
        const std::string big(8192, 'v');
        ZARNLIBCSzHashSetValue(&h, "k", big.c_str());
        int r1 = ZARNLIBCFileSetPair(f.c_str(), h, nullptr);
        int code1 = ZARNLIBCErrorCodeGet();
        int r2 = ZARNLIBCFileSetKeys(f.c_str(), h, nullptr, nullptr);
        int code2 = ZARNLIBCErrorCodeGet();
        ZARNLIBCSzHashFree(h);
        if (r1 != -1 || code1 != 0x0b00) return 22;
        if (r2 != -1 || code2 != 0x0b00) return 23;
        if (zarn::test::ReadFile(f) != "old=1\n") return 24;
        // A third entry would be a temporary file that a failed write left on the mount.
        return zarn::test::DirEntries(mnt) == 2 ? 0 : 25;
    });
    if (rc == kNoMount) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
}

} // namespace
