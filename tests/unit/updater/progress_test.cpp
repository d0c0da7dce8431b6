// Progress and message files. The test program runs with a private /tmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/tempdir.h"
#include "updater_files.h"
#include "updater_paths.h"
#include "updater_progress.h"

namespace {

using zarn::test::ReadFile;

class ProgressFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unlink(UPDT_PROGRESS_FILE);
        ::unlink(UPDT_MESSAGE_FILE);
    }
};

TEST_F(ProgressFile, MissingFileIsCreatedWithTheRecord)
{
    EXPECT_EQ(UPDTProgressSet('A', -21), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "A:-21:      ");
}

TEST_F(ProgressFile, PercentagesAboveHundredAreWrittenAsHundred)
{
    EXPECT_EQ(UPDTProgressSet('P', 150), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "P:100:      ");
}

TEST_F(ProgressFile, ShorterRecordCoversALongerOne)
{
    ASSERT_EQ(UPDTProgressSet('P', 100), 0);
    ASSERT_EQ(UPDTProgressSet('C', 0), 0);
    // The file is rewritten in place, never truncated: "C:0:" and blanks.
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "C:0:        ");
}

TEST_F(ProgressFile, RecordIsCutToFifteenCharacters)
{
    ASSERT_EQ(UPDTProgressSet('C', -2147483647), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "C:-2147483647: ");
}

// Anyone who can read root's 0644 file can lock it: a user's lock must not
// freeze what the watchers read.
TEST_F(ProgressFile, RecordIsWrittenWholeWhileAUserHoldsTheLock)
{
    ASSERT_EQ(UPDTProgressSet('P', 30), 0);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char c = 0;
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int fd = open(UPDT_PROGRESS_FILE, O_RDONLY);
            c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
        }
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1) << "the user could not lock the file";
    // The refused lock is reported; the record is there all the same.
    EXPECT_EQ(UPDTProgressSet('P', 100), -2);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "P:100:      ");
    EXPECT_EQ(UPDTProgressSet('C', 0), -2);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "C:0:        ");
    EXPECT_EQ(UPDTStatusFileWrite(UPDT_PROGRESS_FILE, "R", 0), -2);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "R:0:        ");
    // The user's lock is kept.
    int probe = open(UPDT_PROGRESS_FILE, O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the user's lock was taken away";
    close(probe);
    (void)!write(release[1], &c, 1);
    int st;
    waitpid(holder, &st, 0);
    EXPECT_EQ(UPDTProgressSet('S', 0), 0) << "the lock is free again";
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "S:0:        ");
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(ProgressFile, SymbolicLinkIsReplacedNeverFollowed)
{
    zarn::test::TempDir dir;
    dir.Write("victim", "precious");
    ASSERT_EQ(symlink(dir.Path("victim").c_str(), UPDT_PROGRESS_FILE), 0);
    EXPECT_EQ(UPDTProgressSet('A', 5), 0);
    EXPECT_EQ(dir.Read("victim"), "precious");
    struct stat st{};
    ASSERT_EQ(lstat(UPDT_PROGRESS_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "A:5:      ");
    unlink(UPDT_PROGRESS_FILE);
}

// A user's hard link of a root file every user may write: the records go
// to root's fresh file, never into the linked one.
TEST_F(ProgressFile, HardLinkOfARootFileGetsNoRecord)
{
    constexpr char kShared[] = "/tmp/progress.shared";
    zarn::test::WriteFile(kShared, "root's shared file\n");
    ASSERT_EQ(chmod(kShared, 0666), 0);
    ASSERT_EQ(link(kShared, UPDT_PROGRESS_FILE), 0);
    EXPECT_EQ(UPDTProgressSet('A', 5), 0);
    EXPECT_EQ(UPDTProgressSet('P', 10), 0);
    EXPECT_EQ(ReadFile(kShared), "root's shared file\n");
    struct stat st{};
    ASSERT_EQ(lstat(kShared, &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(lstat(UPDT_PROGRESS_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "P:10:      ");
    unlink(kShared);
}

TEST_F(ProgressFile, MessageIsAQuotedPairAtTheStart)
{
    EXPECT_EQ(UPDTMessageSet("extramsg", "Please wait"), 0);
    EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"Please wait\"");
    EXPECT_EQ(UPDTMessageSet("k", "v"), 0);
    EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), "k=\"v\"msg=\"Please wait\"");
}

// The analysis's key in the message file: root's own file keeps its lines
// and its mode whatever the umask; a file made new, also in place of one
// another user planted in /tmp, is root's and takes the umask.
TEST_F(ProgressFile, MessageKeyRewriteKeepsRootsModeNewFileTakesTheUmask)
{
    enum Before { kMissing, kOwn, kPlanted, kLinked };
    struct Case {
        const char *what;
        Before before;
        mode_t mode;    // of the file that stands there
        mode_t umask;
        mode_t after;
        const char *text;
    };
    const Case cases[] = {
        {"missing", kMissing, 0, 022, 0644, "extramsg=\"x\"\n"},
        {"missing", kMissing, 0, 077, 0600, "extramsg=\"x\"\n"},
        {"root's 0644 file", kOwn, 0644, 022, 0644, "old=\"1\"\nextramsg=\"x\"\n"},
        {"root's 0644 file", kOwn, 0644, 077, 0644, "old=\"1\"\nextramsg=\"x\"\n"},
        {"root's 0600 file", kOwn, 0600, 022, 0600, "old=\"1\"\nextramsg=\"x\"\n"},
        {"another user's 0644 file", kPlanted, 0644, 022, 0644, "extramsg=\"x\"\n"},
        {"another user's 0644 file", kPlanted, 0644, 077, 0600, "extramsg=\"x\"\n"},
        // A user's hard link of it: neither its lines nor its mode are root's file's.
        {"root's 0666 file hard-linked", kLinked, 0666, 022, 0644, "extramsg=\"x\"\n"},
    };
    constexpr char kShared[] = "/tmp/message.shared";
    for (const Case &c : cases) {
        char umask_text[8];
        std::snprintf(umask_text, sizeof umask_text, "%04o", static_cast<unsigned>(c.umask));
        SCOPED_TRACE(std::string(c.what) + ", umask " + umask_text);
        ::unlink(UPDT_MESSAGE_FILE);
        if (c.before != kMissing) {
            const char *at = c.before == kLinked ? kShared : UPDT_MESSAGE_FILE;
            zarn::test::WriteFile(at, "old=\"1\"\n");
            ASSERT_EQ(::chmod(at, c.mode), 0);
            if (c.before == kPlanted) {
                ASSERT_EQ(::chown(UPDT_MESSAGE_FILE, 65534, 65534), 0);
            }
            if (c.before == kLinked) {
                ASSERT_EQ(::link(kShared, UPDT_MESSAGE_FILE), 0);
            }
        }
        const mode_t old = ::umask(c.umask);
        const int rc = UPDTStatusKeySet(UPDT_MESSAGE_FILE, "extramsg", "x");
        ::umask(old);
        ASSERT_EQ(rc, 0);
        struct stat st{};
        ASSERT_EQ(::lstat(UPDT_MESSAGE_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << "mode 0" << (st.st_mode & 07777) << ", not 0" << c.after;
        EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), c.text);
        if (c.before == kLinked) {
            EXPECT_EQ(ReadFile(kShared), "old=\"1\"\n");
            ASSERT_EQ(::lstat(kShared, &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, 0666u);
            ::unlink(kShared);
        }
    }
}

TEST(StatusFile, UnwritablePlaceIsMinusOne)
{
    EXPECT_EQ(UPDTStatusFileWrite("/nonexistent-dir/progress", "A:0:", 1), -1);
}

} // namespace
