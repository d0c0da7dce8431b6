/*
 * Checks the functions that read, compare, match and rewrite KEY=value lines in text files, and
 * those that test for a file or create one. A typical test writes a small file into a temporary
 * directory, makes a call, and compares the return value, the library's error code and the file's
 * bytes with a table row or a literal. The error code stays readable after a call, so it is
 * checked straight after the call it belongs to. Tests that need root, or a mount namespace of
 * their own, skip where they lack it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::InChild;
using zarn::test::kNoMount;
using zarn::test::TempDir;

// Names in dir other than the file under test: leftover temporary files.
std::vector<std::string> TempFilesBeside(const TempDir &dir, const std::string &keep = "conf")
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

// One file content and one query on it. A positive result counts the value's bytes plus the
// terminating null, so "a=b" gives 4. A result of 0 means no value: "K=" gives 0, while a blank or
// an empty pair of quotes after the '=' is an empty value and gives 1.
struct GetCase {
    const char *content;
    const char *key;
    int flags;
    int result;
    const char *value; // null: buf untouched
    int code;          // expected error code when result <= 0
};

TEST(FileGetKeyValue, LineRules)
{
    // The first '=' after the key splits the line, so later ones belong to the value. Blanks
    // around key and value go, as does a pair of double quotes, but single quotes stay. '#' and
    // ';' begin a comment only in the first column: "  #K=1" holds the key "#K". With flags 0 the
    // first line with the key decides, even when it has no value. With flags 1 the last line that
    // has a value decides, so K=1, K=, K=22 gives "22" and 3.
    const GetCase cases[] = {
        {"KEY=a=b\n", "KEY", 0, 4, "a=b", 0},
        {"KEY=\"a=b\"\n", "KEY", 0, 4, "a=b", 0},
        {"K=\n", "K", 0, 0, nullptr, 0x2000},
        {"K=", "K", 0, 0, nullptr, 0x2000},
        {"K= \n", "K", 0, 1, "", 0},
        {"K=\"\"\n", "K", 0, 1, "", 0},
        {"K='q'\n", "K", 0, 4, "'q'", 0},
        {"  K  =  spaced value \t\r\n", "K", 0, 13, "spaced value", 0},
        {"\"K\"=v\n", "K", 0, 2, "v", 0},
        {"#K=1\n", "K", 0, 0, nullptr, 0x2000},
        {";K=1\n", "K", 0, 0, nullptr, 0x2000},
        {"  #K=1\n", "K", 0, 0, nullptr, 0x2000},
        {"  #K=1\n", "#K", 0, 2, "1", 0},
        {"=K=v\n", "K", 0, 2, "v", 0},
        {"K==v\n", "K", 0, 3, "=v", 0},
        {"K=1\nK=2\n", "K", 0, 2, "1", 0},
        {"K=1\nK=2\n", "K", 1, 2, "2", 0},
        {"K=1\nK=\nK=22\n", "K", 1, 3, "22", 0},
        {"K\nK=1\n", "K", 0, 0, nullptr, 0x2000},
        {"K=\nK=1\n", "K", 1, 2, "1", 0},
        {"k=1\n", "K", 0, 0, nullptr, 0x2000},
        {"A=1\nB=2", "B", 0, 2, "2", 0},
        {"", "K", 0, 0, nullptr, 0x2000},
        {"[s]\nK=in section\n", "K", 0, 11, "in section", 0},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.Write("f", c.content);
        char buf[64];
        // The filler shows whether the call wrote to the buffer at all; the null in the last byte
        // keeps the string comparison inside the array even if it did not.
        std::memset(buf, '@', sizeof buf);
        buf[63] = '\0';
        // Clears the code an earlier case left, so the check below sees only what this call set.
        ZARNLIBCErrorSet(0, nullptr, 0);
        int rc = ZARNLIBCFileGetKeyValue(dir.Path("f").c_str(), c.key, buf, sizeof buf, c.flags);
        EXPECT_EQ(rc, c.result) << c.content;
        if (c.value) {
            EXPECT_STREQ(buf, c.value) << c.content;
        } else {
            EXPECT_EQ(buf[0], '@') << c.content;
        }
        if (rc <= 0) {
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code) << c.content;
        }
    }
}

// The value "abcd" needs 5 bytes with its null. A null buffer of size 0 asks for that number, a
// buffer of 5 just fits, and one of 4 fails with the old bytes left in place, not with a shortened
// value.
TEST(FileGetKeyValue, SizeQueryAndBufferBoundary)
{
    TempDir dir;
    dir.Write("f", "K=abcd\n");
    const std::string f = dir.Path("f");
    EXPECT_EQ(ZARNLIBCFileGetKeyValue(f.c_str(), "K", nullptr, 0, 0), 5);
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(ZARNLIBCFileGetKeyValue(f.c_str(), "K", buf, 5, 0), 5);
    EXPECT_STREQ(buf, "abcd");
    std::strcpy(buf, "zzzzzzz");
    EXPECT_EQ(ZARNLIBCFileGetKeyValue(f.c_str(), "K", buf, 4, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0100);
    EXPECT_STREQ(buf, "zzzzzzz");
}

TEST(FileGetKeyValue, BadArgumentsAndMissingFile)
{
    char buf[8];
    EXPECT_EQ(ZARNLIBCFileGetKeyValue(nullptr, "K", buf, 8, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    EXPECT_EQ(ZARNLIBCFileGetKeyValue("/x", nullptr, buf, 8, 0), -1);
    EXPECT_EQ(ZARNLIBCFileGetKeyValue("/x", "K", buf, 8, -1), -1);
    // A null buffer is accepted only together with size 0, the size query; with size 8 it is a bad
    // argument.
    EXPECT_EQ(ZARNLIBCFileGetKeyValue("/x", "K", nullptr, 8, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
    // A file that cannot be opened has its own code, 0x0900, apart from the 0x0d00 of bad
    // arguments.
    EXPECT_EQ(ZARNLIBCFileGetKeyValue("/nonexistent/f", "K", buf, 8, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    EXPECT_STREQ(ZARNLIBCErrorFileGet(), "file_get_key_value");
}

// Gives 1 for equal and 0 for different. The last argument comes back when the key is absent or
// has no value, as for D and C. It does not cover failures: a missing file or a null key gives 0
// even though the default is 5.
TEST(FileCheckKeyValue, ComparesIgnoringCaseWithDefaultForNoValue)
{
    TempDir dir;
    dir.Write("f", "A=YES\nB=no\nC=\n");
    const std::string f = dir.Path("f");
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(f.c_str(), "A", "yes", 0), 1);
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(f.c_str(), "B", "yes", 1), 0);
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(f.c_str(), "C", "yes", 7), 7);
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(f.c_str(), "D", "yes", 5), 5);
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(dir.Path("none").c_str(), "A", "yes", 5), 0);
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(f.c_str(), nullptr, "yes", 5), 0);
    // A value of 512 characters needs 513 bytes with its null. The result is 0, not the default,
    // with the same code as a buffer that is too small in the reader.
    dir.Write("long", "A=" + std::string(512, 'y') + "\n");
    EXPECT_EQ(ZARNLIBCFileCheckKeyValue(dir.Path("long").c_str(), "A", "yes", 5), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0100);
}

TEST(FileLineKeyMatch, KeyTextBeforeFirstEquals)
{
    struct {
        const char *line, *key;
        int match;
    } cases[] = {
        {"K=1", "K", 1},     {" K =1", "K", 1},  {"\"K\"=1", "K", 1}, {"K", "K", 1},    {"K\n", "K", 1},
        {"#K=1", "K", 0},    {";K=1", "K", 0},   {"==K=1", "K", 1},   {"KK=1", "K", 0}, {"k=1", "K", 0},
        {"===", "", 0},      {"", "", 0},        {" \n", "", 1},      {" #K=1", "#K", 1},
    };
    for (const auto &c : cases) {
        // The function takes a writable pointer, so each literal is first copied into a string of
        // its own.
        std::string line = c.line;
        EXPECT_EQ(ZARNLIBCFileLineKeyMatch(line.data(), c.key), c.match) << c.line;
    }
    EXPECT_EQ(ZARNLIBCFileLineKeyMatch(nullptr, "K"), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

// The file before and after one write. A null format stands for the default form, which writes
// key, '=', value and a newline.
struct SetCase {
    const char *before; // null: no file
    const char *key;
    const char *value;
    const char *format;
    const char *after;
};

TEST(FileSetKeyValue, Rewrites)
{
    // The first line with the key is rewritten and later ones are dropped, so K=old, K=older
    // becomes a single K=new. Text up to the '=' is kept: "  K = x" becomes "  K =new". A key not
    // found is appended, after a newline if the last line lacked one. Commented lines do not count
    // as the key. In the last row the value's own '%' is copied as it is and the format's "%%"
    // adds one more, giving 50%%.
    const SetCase cases[] = {
        {nullptr, "K", "v", nullptr, "K=v\n"},
        {nullptr, "K", "v", "%s=\"%s\"\n", "K=\"v\"\n"},
        {"", "K", "v", nullptr, "K=v\n"},
        {"A=1\nK=old\nK=older\nB=2\n", "K", "new", nullptr, "A=1\nK=new\nB=2\n"},
        {"A=1", "K", "v", nullptr, "A=1\nK=v\n"},
        {"A=1\n", "K", "v", nullptr, "A=1\nK=v\n"},
        {"  K = x\n", "K", "new", nullptr, "  K =new\n"},
        {"\"K\"=x\n", "K", "y", "%s=\"%s\"\n", "\"K\"=\"y\"\n"},
        {"#K=1\n;K=2\n", "K", "3", nullptr, "#K=1\n;K=2\nK=3\n"},
        {"K\nB=1\n", "K", "v", nullptr, "K=v\nB=1\n"},
        {"=K=x\n", "K", "v", nullptr, "K=v\n"},
        {"K=1", "K", "2", nullptr, "K=2\n"},
        {"A=1\n\n[sec]\nB=2\n", "B", "3", nullptr, "A=1\n\n[sec]\nB=3\n"},
        {"A=1\n", "K", "", nullptr, "A=1\nK=\n"},
        {"A=100%\n", "K", "50%", "%s=%s%%\n", "A=100%\nK=50%%\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string f = dir.Path("conf");
        if (c.before) dir.Write("conf", c.before);
        EXPECT_EQ(ZARNLIBCFileSetKeyValue(f.c_str(), c.key, c.value, c.format), 1) << (c.before ? c.before : "(none)");
        EXPECT_EQ(dir.Read("conf"), c.after) << (c.before ? c.before : "(none)");
        EXPECT_TRUE(TempFilesBeside(dir).empty());
    }
}

// The value has 9 characters, hence 10 with the null. The reader must take off only the outer pair
// of quotes that the format added and leave the inner pair and the '=' alone.
TEST(FileSetKeyValue, ReadBackGivesWhatWasWritten)
{
    TempDir dir;
    const std::string f = dir.Path("conf");
    ASSERT_EQ(ZARNLIBCFileSetKeyValue(f.c_str(), "extramsg", "a = b \"c\"", "%s=\"%s\"\n"), 1);
    char buf[64];
    EXPECT_EQ(ZARNLIBCFileGetKeyValue(f.c_str(), "extramsg", buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "a = b \"c\"");
}

TEST(FileSetKeyValue, RefusesTextThatWouldAddLines)
{
    // A line break in key or value would start a second entry such as root=1. A key holding '='
    // would be split at the wrong place, and one starting with '#', ';' or '[' would read back as
    // a comment or a section.
    const struct {
        const char *key, *value;
    } bad[] = {
        {"K", "v\nroot=1"}, {"K", "v\r"}, {"K\n", "v"}, {"K=", "v"}, {"#K", "v"}, {";K", "v"}, {"[K]", "v"},
    };
    for (const auto &c : bad) {
        TempDir dir;
        dir.Write("conf", "A=1\n");
        EXPECT_EQ(ZARNLIBCFileSetKeyValue(dir.Path("conf").c_str(), c.key, c.value, nullptr), -1) << c.key;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
        EXPECT_EQ(dir.Read("conf"), "A=1\n");
    }
    EXPECT_EQ(ZARNLIBCFileSetKeyValue(nullptr, "K", "v", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(FileSetKeyValue, RefusesFormatsOtherThanKeyAndValue)
{
    // An accepted format has exactly two plain %s, key before value with an '=' between them, and
    // ends in a newline; "%%" is allowed as text. Other conversions, a field width, a third %s or
    // a lone '%' at the end are refused before the file is changed.
    const char *bad[] = {"%s=%d\n", "%s=%s", "%s%s\n", "%s=%s%s\n", "%s=%n%s\n", "=%s%s\n", "%s=%s\n%", "%s\n", "%5s=%s\n"};
    for (const char *fmt : bad) {
        TempDir dir;
        dir.Write("conf", "A=1\n");
        EXPECT_EQ(ZARNLIBCFileSetKeyValue(dir.Path("conf").c_str(), "K", "v", fmt), -1) << fmt;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x4000) << fmt;
        EXPECT_EQ(dir.Read("conf"), "A=1\n");
    }
    EXPECT_EQ(ZARNLIBCFileCheckFormat(nullptr), 1);
    EXPECT_EQ(ZARNLIBCFileCheckFormat("%s=%s\n"), 1);
    EXPECT_EQ(ZARNLIBCFileCheckFormat("%s = \"%s\" %%\n"), 1);
}

TEST(FileSetKeyValue, DirectoryIsRefused)
{
    TempDir dir;
    EXPECT_EQ(ZARNLIBCFileSetKeyValue(dir.path().c_str(), "K", "v", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
}

TEST(FileSetKeyValue, DoesNotFollowAPlantedLinkWhenCreating)
{
    TempDir dir;
    const std::string target = dir.Path("target");
    // The link's target does not exist, so the writer finds no file and would have to create one;
    // it must fail without creating the target through the link.
    ASSERT_EQ(symlink(target.c_str(), dir.Path("conf").c_str()), 0);
    EXPECT_EQ(ZARNLIBCFileSetKeyValue(dir.Path("conf").c_str(), "K", "v", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0900);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FileSetKeyValue, KeepsOwnerGroupAndModeWithSetIdBits)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    TempDir dir;
    const std::string f = dir.Path("conf");
    dir.Write("conf", "K=1\n");
    // The owner is set before the mode, because chown can clear the set-user-ID and set-group-ID
    // bits.
    ASSERT_EQ(chown(f.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(f.c_str(), 06751), 0);
    ASSERT_EQ(ZARNLIBCFileSetKeyValue(f.c_str(), "K", "2", nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // The mask drops the file type and keeps the permission and set-ID bits. 06751 is both set-ID
    // bits plus 0751.
    EXPECT_EQ(st.st_mode & 07777, 06751u);
    EXPECT_EQ(dir.Read("conf"), "K=2\n");
}

TEST(FileSetKeyValue, UnreadableFileIsNotReplaced)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    TempDir dir;
    // The unprivileged child may write in the directory, so it is the unreadable file that has to
    // stop the call, not a lack of rights beside it.
    chmod(dir.path().c_str(), 0777);
    const std::string f = dir.Path("conf");
    dir.Write("conf", "A=1\n");
    ASSERT_EQ(chmod(f.c_str(), 0222), 0); // writable, not readable
    // Root ignores the mode bits, so the call runs in a child that gives up root. The child's
    // return value names the step that went wrong; 0 means all held.
    int rc = InChild([&] {
        // The group goes first: after setuid has dropped root, setgid would no longer be
        // permitted.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
        if (ZARNLIBCFileSetKeyValue(f.c_str(), "K", "v", nullptr) != -1) return 11;
        return ZARNLIBCErrorCodeGet() == 0x0900 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dir.Read("conf"), "A=1\n");
}

TEST(FileSetKeyValue, FullFileSystemLeavesOldFileAndNoTemporary)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir dir;
    const std::string mnt = dir.Path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    // About 20 KB, so the rewritten copy needs several blocks that the full file system cannot
    // supply.
    const std::string old = "A=1\nK=old\n" + std::string(20000, '#') + "\n";
    const std::string f = mnt + "/conf";
    int rc = zarn::test::OnFullTmpfs(mnt, f, old, [&] {
        if (ZARNLIBCFileSetKeyValue(f.c_str(), "K", "new", nullptr) != -1) return 23;
        if (ZARNLIBCErrorCodeGet() != 0x0b00) return 24;
        if (zarn::test::ReadFile(f) != old) return 25;
        // The file itself and one other entry are expected; a temporary file left behind would
        // make three.
        return zarn::test::DirEntries(mnt) == 2 ? 0 : 26;
    });
    if (rc == kNoMount) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
}

// A link to a regular file counts, a directory does not, and a null path is answered with 0.
TEST(FileExist, RegularFilesOnlyFollowingLinks)
{
    TempDir dir;
    dir.Write("f", "");
    symlink(dir.Path("f").c_str(), dir.Path("l").c_str());
    EXPECT_EQ(ZARNLIBCFileExist(dir.Path("f").c_str()), 1);
    EXPECT_EQ(ZARNLIBCFileExist(dir.Path("l").c_str()), 1);
    EXPECT_EQ(ZARNLIBCFileExist(dir.path().c_str()), 0);
    EXPECT_EQ(ZARNLIBCFileExist(dir.Path("none").c_str()), 0);
    EXPECT_EQ(ZARNLIBCFileExist(nullptr), 0);
}

TEST(FileTouch, CreatesEmptyOrKeepsExisting)
{
    TempDir dir;
    EXPECT_EQ(ZARNLIBCFileTouch(dir.Path("new").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path("new")));
    dir.Write("old", "keep");
    EXPECT_EQ(ZARNLIBCFileTouch(dir.Path("old").c_str()), 0);
    EXPECT_EQ(dir.Read("old"), "keep");
    // Only the file itself is created, never a missing parent directory.
    EXPECT_EQ(ZARNLIBCFileTouch(dir.Path("nodir/x").c_str()), -1);
    EXPECT_EQ(ZARNLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0d00);
}

TEST(FileTouch, NeitherFollowsDanglingLinkNorBlocksOnFifo)
{
    TempDir dir;
    ASSERT_EQ(symlink(dir.Path("target").c_str(), dir.Path("link").c_str()), 0);
    EXPECT_EQ(ZARNLIBCFileTouch(dir.Path("link").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("target")));
    // Opening a FIFO for writing normally waits for a reader, and there is none here.
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0666), 0);
    EXPECT_EQ(ZARNLIBCFileTouch(dir.Path("fifo").c_str()), -1); // would hang if opened
}

} // namespace
