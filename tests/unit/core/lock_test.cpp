// Lock-file table, single-file locks and directory helpers. Lock files live
// at a fixed path, so these tests run in a private mount namespace.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/private_mounts.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::InPrivateMounts;
using Clock = std::chrono::steady_clock;

// Another process holding rows of the table until it is told to let go.
class Holder {
public:
    // Forks a child that tries the request once, and returns only when the outcome is known. The
    // pipe "up" brings back one byte, 'y' or 'n'; the pipe "down" carries no data and keeps the
    // child waiting until its write end is closed.
    explicit Holder(uint32_t request)
    {
        int up[2], down[2];
        EXPECT_EQ(pipe(up), 0);
        EXPECT_EQ(pipe(down), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            // The child has to drop its own copy of the write end, or its read below would never
            // see the end of the pipe.
            close(down[1]);
            char ok = ZARNLIBCFileLock(request, 0) == 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = write(up[1], &ok, 1);
            char c;
            // Blocks for as long as the parent keeps its end open; closing that end makes the read
            // return 0, and the child goes on to unlock.
            [[maybe_unused]] ssize_t r = read(down[0], &c, 1);
            ZARNLIBCFileUnlock(request);
            // Leaves without running the exit handlers and test framework code inherited from the
            // parent.
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        down_ = down[1];
        char ok = 0;
        // Waits for the child's attempt, so locked_ is settled before any caller looks at it.
        EXPECT_EQ(read(up[0], &ok, 1), 1);
        close(up[0]);
        locked_ = ok == 'y';
    }
    ~Holder() { Release(); }
    bool locked() const { return locked_; }
    // Closing the pipe lets the child go, and waiting for it guarantees that the lock is free when
    // this returns. A second call does nothing because pid_ is then -1, so the destructor may
    // follow an explicit release.
    void Release()
    {
        if (pid_ <= 0) return;
        close(down_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // The child, or -1 once it has been waited for.
    pid_t pid_ = -1;
    // Write end of the pipe that keeps the child alive.
    int down_ = -1;
    // Whether the child's one attempt succeeded; it is not reset by Release.
    bool locked_ = false;
};

// Whether another process can take the request at once.
bool OtherProcessCanLock(uint32_t request)
{
    // The probe's lock lasts only until this function returns: the result is read first, then the
    // destructor releases the lock and waits for the child.
    Holder h(request);
    return h.locked();
}

// A row with bit 0 ends the table. The result is null for an unknown bit, and the tests
// dereference it unchecked, so they must pass a bit that is in the table. The table is fetched
// anew at each call, which gives a thread its own rows.
const FileLockEntry *Row(uint32_t bit)
{
    for (const FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e)
        if (e->bit == bit) return e;
    return nullptr;
}

// Uses a steady clock, so a change of the system time cannot disturb the time-out checks.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

TEST(FileLockTable, TwentyEightRowsWithTheirNamesAndBits)
{
    const FileLockTable *t = ZARNLIBCFileLockTableGet();
    std::set<uint32_t> bits;
    int n = 0;
    for (const FileLockEntry *e = t->rows; e->bit; ++e, ++n) {
        bits.insert(e->bit);
        // A search backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(e->path).rfind("/run/zarnsdk/lock/lock_", 0), 0u) << e->path;
    }
    EXPECT_EQ(n, 28);
    // As many distinct bits as rows: no two rows share a bit, so a request names its rows without
    // ambiguity.
    EXPECT_EQ(bits.size(), 28u);
    EXPECT_STREQ(t->rows[0].path, "/run/zarnsdk/lock/lock_zarninfo");
    EXPECT_EQ(t->rows[0].bit, 0x800u);
    EXPECT_STREQ(Row(0x40000000)->path, "/run/zarnsdk/lock/lock_sshd_refernce");
    EXPECT_STREQ(Row(0x8000000)->path, "/run/zarnsdk/lock/lock_lunbkp_env");
    EXPECT_STREQ(Row(0x100)->path, "/run/zarnsdk/lock/lock_host");
    EXPECT_STREQ(Row(0x800000)->path, "/run/zarnsdk/lock/lock_ttys1");
    // Every row bit from 0x10 up is used, none below.
    EXPECT_EQ(*bits.begin(), 0x10u);
}

TEST(FileLock, MissingFilesAreCreatedReadOnly)
{
    InPrivateMounts([] {
        // Asks for one row only, yet afterwards the files of all 28 rows must exist.
        ASSERT_EQ(ZARNLIBCFileLock(0x100 | ZARN_LOCK_SH, 0), 0);
        ZARNLIBCFileUnlock(0x100);
        int n = 0;
        for (const FileLockEntry *e = ZARNLIBCFileLockTableGet()->rows; e->bit; ++e, ++n) {
            struct stat st{};
            // lstat looks at the entry itself, so a symbolic link would not pass for a regular
            // file.
            ASSERT_EQ(lstat(e->path, &st), 0) << e->path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << e->path;
            EXPECT_EQ(st.st_mode & 07777, 0444u) << e->path;
        }
        EXPECT_EQ(n, 28);
    });
}

TEST(FileLock, NestedLocksAreCounted)
{
    InPrivateMounts([] {
        // 0x105 is row 0x100 with the operation 5 in its low bits, which the row then shows as
        // ZARN_LOCK_SH.
        ASSERT_EQ(ZARNLIBCFileLock(0x105, 5), 0);
        ASSERT_EQ(ZARNLIBCFileLock(0x105, 5), 0);
        EXPECT_EQ(Row(0x100)->refcount, 2);
        EXPECT_EQ(Row(0x100)->mode, ZARN_LOCK_SH);
        // The count falls from 2 to 1, so the file stays open and locked; only the second unlock
        // closes it and lets an exclusive request through.
        EXPECT_EQ(ZARNLIBCFileUnlock(0x100), 0);
        EXPECT_NE(Row(0x100)->fp, nullptr);
        EXPECT_FALSE(OtherProcessCanLock(0x100 | ZARN_LOCK_EX));
        EXPECT_TRUE(OtherProcessCanLock(0x100 | ZARN_LOCK_SH)); // shared with shared
        EXPECT_EQ(ZARNLIBCFileUnlock(0x100), 0);
        EXPECT_EQ(Row(0x100)->fp, nullptr);
        EXPECT_EQ(Row(0x100)->refcount, 0);
        EXPECT_TRUE(OtherProcessCanLock(0x100 | ZARN_LOCK_EX));
    });
}

TEST(FileLock, OwnSharedLockCannotBeUpgraded)
{
    InPrivateMounts([] {
        // Takes two rows, so the failed call below can be seen to leave both the row it clashes
        // with and an unrelated one as they were.
        ASSERT_EQ(ZARNLIBCFileLock(0x100 | 0x10 | ZARN_LOCK_SH, 0), 0);
        auto t0 = Clock::now();
        ZARNLIBCErrorSet(0, "", 0);
        // The shared lock in the way belongs to the caller itself, so waiting could never end. Row
        // 0x20 is free and may be taken before the clash on 0x100 is found, which is why it is
        // checked afterwards.
        EXPECT_EQ(ZARNLIBCFileLock(0x100 | 0x20 | ZARN_LOCK_EX, -1), -1); // at once, even "for ever"
        EXPECT_LT(Seconds(t0), 1.0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_LOCK_TIMEOUT);
        EXPECT_EQ(Row(0x100)->refcount, 1);
        EXPECT_EQ(Row(0x10)->refcount, 1);
        EXPECT_EQ(Row(0x20)->fp, nullptr); // what the failed call took is given back
        EXPECT_TRUE(OtherProcessCanLock(0x20 | ZARN_LOCK_EX));
        // An exclusive hold satisfies a shared request.
        ASSERT_EQ(ZARNLIBCFileLock(0x40 | ZARN_LOCK_EX, 0), 0);
        // The row is counted a second time instead of being locked again, so it takes two unlocks
        // to free it.
        EXPECT_EQ(ZARNLIBCFileLock(0x40 | ZARN_LOCK_SH, 0), 0);
        EXPECT_EQ(Row(0x40)->refcount, 2);
    });
}

TEST(FileLock, TimeOutsAgainstAForkedHolder)
{
    InPrivateMounts([] {
        // The holder is exclusive, so even the shared requests below are refused.
        Holder holder(0x200 | ZARN_LOCK_EX);
        ASSERT_TRUE(holder.locked());
        // One try and no 50 ms sleep: the fastest of a few calls shows it,
        // whatever else the machine is doing.
        auto fastest = [](int timeout) {
            // Starts above any possible measurement, so the first call replaces it.
            double best = 1e9;
            for (int i = 0; i < 5; ++i) {
                ZARNLIBCErrorSet(0, "", 0);
                auto t0 = Clock::now();
                EXPECT_EQ(ZARNLIBCFileLock(0x200 | ZARN_LOCK_SH, timeout), -1);
                best = std::min(best, Seconds(t0));
                EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_LOCK_TIMEOUT);
            }
            return best;
        };
        // Below 50 ms, so a single sleep between tries would already break the limit.
        EXPECT_LT(fastest(0), 0.045);
        EXPECT_LT(fastest(-7), 0.045); // other negatives: one try too
        auto t0 = Clock::now();
        // One second holds 20 sleeps of 50 ms, and the first try comes before any of them, which
        // makes 21. The lower bound of 0.95 leaves a little room for timing. Row 0x400 is free,
        // but a request succeeds only as a whole.
        EXPECT_EQ(ZARNLIBCFileLock(0x200 | 0x400 | ZARN_LOCK_SH, 1), -1);
        double waited = Seconds(t0);
        EXPECT_GE(waited, 0.95); // 21 tries, 50 ms apart
        EXPECT_LT(waited, 3.0);
        EXPECT_EQ(Row(0x400)->fp, nullptr); // the free row was not kept
        // Released while we wait: the lock is ours within the time-out.
        std::thread later([&] {
            // The holder lets go after about 200 ms, well inside the 5 seconds the main thread is
            // willing to wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder.Release();
        });
        EXPECT_EQ(ZARNLIBCFileLock(0x200 | ZARN_LOCK_EX, 5), 0);
        // The thread uses the holder by reference, so it must be finished before the holder goes
        // out of scope.
        later.join();
        EXPECT_EQ(ZARNLIBCFileUnlock(0x200), 0);
    });
}

// The main thread holds the row exclusively while a second thread of the same process asks for it.
// The first request, with time-out 0, must fail; the second must succeed once the main thread has
// unlocked.
TEST(FileLock, ThreadsExcludeEachOther)
{
    InPrivateMounts([] {
        ASSERT_EQ(ZARNLIBCFileLock(0x1000 | ZARN_LOCK_EX, 0), 0);
        int first = 0, second = 0;
        std::promise<void> tried;
        std::thread t([&] {
            first = ZARNLIBCFileLock(0x1000 | ZARN_LOCK_SH, 0);
            // Tells the main thread that the first attempt is over. Without this signal the main
            // thread might unlock too early, and the attempt could succeed.
            tried.set_value();
            // Released by the main thread meanwhile.
            second = ZARNLIBCFileLock(0x1000 | ZARN_LOCK_SH, 5);
            EXPECT_EQ(Row(0x1000)->refcount, 1); // this thread's own table
            ZARNLIBCFileUnlock(0x1000);
        });
        tried.get_future().wait(); // the first try met the held lock
        // The other thread's failed attempt has not touched this thread's count.
        EXPECT_EQ(Row(0x1000)->refcount, 1);
        ZARNLIBCFileUnlock(0x1000);
        // The join comes before the checks, because the thread writes both results.
        t.join();
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, 0);
    });
}

TEST(FileLock, ForkedChildStartsWithAnEmptyTable)
{
    InPrivateMounts([] {
        ASSERT_EQ(ZARNLIBCFileLock(0x2000 | ZARN_LOCK_EX, 0), 0);
        // Locks twice, so the final check can tell an untouched count of 2 from one that a child
        // lowered.
        ASSERT_EQ(ZARNLIBCFileLock(0x2000 | ZARN_LOCK_EX, 0), 0);
        // Covers plain fork and the library's own fork call with two different flags; the child
        // has to find its table empty in each case.
        for (int how = 0; how < 3; ++how) {
            pid_t pid = how == 0 ? fork() : ZARNLIBCProcForkEx(how == 1 ? 0x02 : 0x04);
            if (pid == 0) {
                const FileLockEntry *e = Row(0x2000);
                bool empty = e->fp == nullptr && e->refcount == 0;
                ZARNLIBCFileUnlock(0x2000); // must not release the parent's lock
                // An expectation that failed in the child would not be seen by the parent, so the
                // verdict travels as the exit status.
                _exit(empty ? 0 : 1);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << how;
            // Probes after the child has unlocked and exited: the parent's exclusive lock must
            // still keep others out.
            EXPECT_FALSE(OtherProcessCanLock(0x2000 | ZARN_LOCK_SH)) << how;
        }
        EXPECT_EQ(Row(0x2000)->refcount, 2);
    });
}

TEST(FileLock, TableCloseForgetsWithoutUnlocking)
{
    InPrivateMounts([] {
        // Works in a child, so closing the table leaves the test process's own table alone.
        pid_t pid = fork();
        if (pid == 0) {
            // A dup of the parent's open file: closing ours keeps the lock.
            ZARNLIBCFileLock(0x4000 | ZARN_LOCK_EX, 0);
            // The duplicate shares the open file with the table's stream, and the lock belongs to
            // that open file. An explicit unlock would free it for both, while a plain close
            // leaves it held through the duplicate, so the probe below tells the two apart.
            int dupfd = dup(fileno(Row(0x4000)->fp));
            EXPECT_EQ(ZARNLIBCFileLockTableClose(), 0);
            EXPECT_EQ(Row(0x4000)->fp, nullptr);
            EXPECT_EQ(Row(0x4000)->refcount, 0);
            EXPECT_FALSE(OtherProcessCanLock(0x4000 | ZARN_LOCK_SH));
            close(dupfd);
            // Passes failures recorded in the child on to the parent through the exit status.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    });
}

TEST(FileLock, BadOperationBitsAndSymlinks)
{
    InPrivateMounts([] {
        // The row bit is valid each time; only the operation in the low four bits is wrong.
        // Neither an empty operation nor a single flag is accepted, and each value must be refused
        // as a bad parameter.
        for (uint32_t op : {0u, 1u, 2u, 4u, 7u, 8u, 0xfu}) {
            ZARNLIBCErrorSet(0, "", 0);
            EXPECT_EQ(ZARNLIBCFileLock(0x100 | op, 0), -1) << op;
            EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM) << op;
        }
        // A symbolic link planted in the lock directory is not followed.
        zarn::test::TempDir dir;
        std::string target = dir.Path("victim");
        // Makes room for the link: symlink fails when the name already exists.
        unlink("/run/zarnsdk/lock/lock_pw");
        ASSERT_EQ(symlink(target.c_str(), "/run/zarnsdk/lock/lock_pw"), 0);
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCFileLock(0x10 | ZARN_LOCK_EX, 0), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
        // access follows links, but here it is given the target's own path, so it shows that
        // nothing was created there.
        EXPECT_NE(access(target.c_str(), F_OK), 0);
    });
}

// These two functions return 1 for success and 0 for failure, unlike the table functions with 0
// and -1. The lock is tied to a descriptor that the caller keeps and hands back for release.
TEST(FileLockTimeByFile, LockWaitAndRelease)
{
    zarn::test::TempDir dir;
    std::string path = dir.Path("serial.lock");
    int fd = -1;
    ASSERT_EQ(ZARNLIBCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 1);
    ASSERT_GE(fd, 0);
    struct stat st{};
    stat(path.c_str(), &st);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    pid_t pid = fork();
    if (pid == 0) {
        int other = -1;
        int got = ZARNLIBCFileLockTimeByFile(path.c_str(), 0, 0, &other);
        // A time-out still delivers an open descriptor. The caller has to hand it back even though
        // the lock was not obtained, and that release counts as a success.
        bool ok = got == 0 && other >= 0 && ZARNLIBCErrorCodeGet() == ZARN_E_LOCK_TIMEOUT;
        ok = ok && ZARNLIBCFileUnlockByFile(other) == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ZARNLIBCFileUnlockByFile(fd), 1);
    // Asking for the flags of a closed descriptor fails, which shows that the release also closed
    // it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed

    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCFileUnlockByFile(-1), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNLIBCFileLockTimeByFile(nullptr, 1, 0, &fd), 0);
    EXPECT_EQ(ZARNLIBCFileLockTimeByFile(path.c_str(), 1, 0, nullptr), 0);

    std::string link = dir.Path("link.lock");
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), link.c_str()), 0);
    ZARNLIBCErrorSet(0, "", 0);
    // The link's target does not exist; the open must fail and must not create it.
    EXPECT_EQ(ZARNLIBCFileLockTimeByFile(link.c_str(), 1, 0, &fd), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
    EXPECT_NE(access(dir.Path("elsewhere").c_str(), F_OK), 0);
}

TEST(FileCheckDir, Table)
{
    zarn::test::TempDir dir;
    dir.Write("file", "x");
    struct Case {
        std::string path;
        int want;
        int code;
    };
    // The root directory, a relative path and an empty one are refused as bad parameters. A
    // regular file or a missing path is an ordinary "no": the result is 0 as well, but the error
    // code stays 0.
    const Case cases[] = {
        {"/", 0, ZARN_E_BAD_PARAM}, {"tmp", 0, ZARN_E_BAD_PARAM}, {"", 0, ZARN_E_BAD_PARAM},
        {"/tmp", 1, 0},            {dir.Path("file"), 0, 0},     {dir.Path("missing"), 0, 0},
    };
    for (const auto &c : cases) {
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(ZARNLIBCFileCheckDir(c.path.c_str()), c.want) << c.path;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.code) << c.path;
    }
    EXPECT_EQ(ZARNLIBCFileCheckDir(nullptr), 0);
}

std::vector<std::string> Items(const SzList *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->count; ++i) v.emplace_back(ZARNLIBCSzListGet(l, i));
    // A directory is read in no fixed order, so the names are sorted before comparison. The order
    // is by byte, which puts '#' first, then capitals, then small letters, as in the expected
    // lists.
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FileEnumDir, TypesAndPatterns)
{
    zarn::test::TempDir dir;
    dir.Write("alpha.conf", "");
    dir.Write("Beta.CONF", "");
    dir.Write("#hidden.conf", "");
    mkdir(dir.Path("subdir.conf").c_str(), 0755);
    symlink(dir.Path("alpha.conf").c_str(), dir.Path("link.conf").c_str());
    // This link leads nowhere and is expected in none of the results, not even without a type
    // filter, while the link to a file is listed as a file.
    symlink(dir.Path("gone").c_str(), dir.Path("dangling.conf").c_str());
    struct Case {
        const char *pattern;
        int flags;
        std::vector<std::string> want;
    };
    // Flags 0 takes both directories and files. With a pattern, "#hidden.conf" is left out
    // although its name ends in ".conf". "Beta.CONF" matches only when case is ignored.
    const Case cases[] = {
        {nullptr, 0, {"#hidden.conf", "Beta.CONF", "alpha.conf", "link.conf", "subdir.conf"}},
        {nullptr, ZARN_ENUM_DIRS, {"subdir.conf"}},
        {nullptr, ZARN_ENUM_FILES, {"#hidden.conf", "Beta.CONF", "alpha.conf", "link.conf"}},
        {".conf", ZARN_ENUM_FILES | ZARN_LINE_MATCH_SUFFIX, {"alpha.conf", "link.conf"}},
        {".conf", ZARN_ENUM_FILES | ZARN_LINE_MATCH_SUFFIX | ZARN_LINE_MATCH_NOCASE,
         {"Beta.CONF", "alpha.conf", "link.conf"}},
        {"al", ZARN_LINE_MATCH_PREFIX, {"alpha.conf"}},
    };
    for (const auto &c : cases) {
        SzList *list = ZARNLIBCSzListAlloc(256);
        ASSERT_NE(list, nullptr);
        // The list is passed by address because growing may replace it, so it has to be used
        // through this variable afterwards.
        int n = ZARNLIBCFileEnumDir(dir.path().c_str(), c.pattern, &list, c.flags);
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.flags;
        EXPECT_EQ(Items(list), c.want) << c.flags;
        ZARNLIBCSzListFree(list);
    }
    SzList *list = ZARNLIBCSzListAlloc(64);
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNLIBCFileEnumDir(dir.Path("missing").c_str(), nullptr, &list, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
    // No directory, no place for the list and negative flags are each refused with -1.
    EXPECT_EQ(ZARNLIBCFileEnumDir(nullptr, nullptr, &list, 0), -1);
    EXPECT_EQ(ZARNLIBCFileEnumDir("/tmp", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ZARNLIBCFileEnumDir("/tmp", nullptr, &list, -1), -1);
    // Directories of /proc only, no files; the list grows past its first block.
    EXPECT_GT(ZARNLIBCFileEnumDir("/proc", nullptr, &list, ZARN_ENUM_DIRS), 1);
    // "1" is the directory of the first process and "sys" is a directory too; "uptime" is a file
    // and must have been filtered out.
    std::vector<std::string> names = Items(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "sys"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "uptime"), names.end());
    ZARNLIBCSzListFree(list);
}

} // namespace
