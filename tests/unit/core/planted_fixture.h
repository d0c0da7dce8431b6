// What another user can plant at a name that root then writes or reads: a
// sticky world-writable directory like /tmp, a root-only secret beside the
// name, the table of hazards with what must hold of each afterwards, and a
// user who plants directories there in a loop.
#ifndef ZARN_TEST_PLANTED_FIXTURE_H
#define ZARN_TEST_PLANTED_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace zarn::test {

constexpr uid_t kNobody = 65534;
constexpr char kSecret[] = "root-only secret\n";

// Everything is planted as uid 65534. A sticky world-writable directory holding a root-only secret beside the
// name under test.
struct Tmp {
    TempDir dir;
    std::string name = dir.Path("status");
    std::string secret = dir.Path("secret");
    Tmp()
    {
        EXPECT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        dir.Write("secret", kSecret);
        EXPECT_EQ(::chmod(secret.c_str(), 0600), 0);
    }
};

struct Hazard {
    const char *what;
    std::function<void(const Tmp &)> plant;
    // What must still hold of what was planted, after the call.
    std::function<void(const Tmp &)> intact;
    // A regular file reached without a link: a reader of any owner's file opens it.
    bool any_owner_opens = false;
};

inline void SecretIntact(const Tmp &t) { EXPECT_EQ(ReadFile(t.secret), kSecret); }

inline struct stat LstatOf(const std::string &p)
{
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// A file of root's that every user may write, beside the name, and a user's
// hard link of it at the name (anyone may link a file it can read and write).
constexpr char kShared[] = "root's shared file\n";

inline void LinkARootFile(const Tmp &t)
{
    const std::string shared = t.dir.Path("shared");
    t.dir.Write("shared", kShared);
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    ASSERT_EQ(::link(shared.c_str(), t.name.c_str()), 0);
}

// Nothing was written through the link, and the file lost only the name
// that was taken: it has one link again unless the link still stands.
inline void SharedIntact(const Tmp &t)
{
    const struct stat st = LstatOf(t.dir.Path("shared"));
    EXPECT_EQ(ReadFile(t.dir.Path("shared")), kShared) << "written through the link";
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(st.st_uid, 0u);
    struct stat at{};
    const bool linked = ::lstat(t.name.c_str(), &at) == 0 && at.st_ino == st.st_ino && at.st_dev == st.st_dev;
    EXPECT_EQ(st.st_nlink, linked ? 2u : 1u);
}

inline const std::vector<Hazard> &Hazards()
{
    static const std::vector<Hazard> hazards = {
        {"link to a root-only secret", [](const Tmp &t) {
             ASSERT_EQ(::symlink(t.secret.c_str(), t.name.c_str()), 0);
             ASSERT_EQ(::lchown(t.name.c_str(), kNobody, kNobody), 0);
         },
         SecretIntact},
        {"FIFO", [](const Tmp &t) {
             ASSERT_EQ(::mkfifo(t.name.c_str(), 0666), 0);
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
         }, SecretIntact},
        {"another user's file",
         [](const Tmp &t) {
             t.dir.Write("status", "planted\n");
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(::link(t.name.c_str(), t.dir.Path("planted").c_str()), 0);
         },
         [](const Tmp &t) { EXPECT_EQ(ReadFile(t.dir.Path("planted")), "planted\n") << "the planted file is written"; },
         true},
        {"hard link of a root file", LinkARootFile, SharedIntact, true},
        {"empty directory", [](const Tmp &t) {
             ASSERT_EQ(::mkdir(t.name.c_str(), 0777), 0);
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
         }, SecretIntact},
        {"directory with content",
         [](const Tmp &t) {
             ASSERT_EQ(::mkdir(t.name.c_str(), 0777), 0);
             t.dir.Write("status/inside", "kept\n");
             ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
         },
         [](const Tmp &t) {
             // Left where it is, or moved away whole beside the name.
             int found = 0;
             for (const auto &e : std::filesystem::directory_iterator(t.dir.path()))
                 if (e.is_directory() && e.path().filename().string().rfind("status", 0) == 0) {
                     EXPECT_EQ(ReadFile((e.path() / "inside").string()), "kept\n");
                     ++found;
                 }
             EXPECT_EQ(found, 1);
         }},
        {"link to /dev/zero", [](const Tmp &t) {
             ASSERT_EQ(::symlink("/dev/zero", t.name.c_str()), 0);
             ASSERT_EQ(::lchown(t.name.c_str(), kNobody, kNobody), 0);
         }, SecretIntact},
    };
    return hazards;
}

// The name ends as root's own regular file of mode 0644 holding text, and no
// temporary file is left beside it.
inline void RootsOwnFile(const Tmp &t, const std::string &text, mode_t mode = 0644)
{
    const struct stat st = LstatOf(t.name);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(t.name), text);
    for (const auto &e : std::filesystem::directory_iterator(t.dir.path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind("status.", 0) == 0) {
            EXPECT_TRUE(e.is_directory()) << "left behind: " << n;
        }
    }
}

// A user who plants a directory at the name whenever it is free, in a tight
// loop, from its own process (uid 65534), until this is destroyed: with a
// file inside when asked, so that it cannot simply be removed.
class DirectoryReplanter {
public:
    DirectoryReplanter(const std::string &name, bool with_content)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(2);
            if (::write(ready[1], "r", 1) != 1) ::_exit(3);
            const std::string inside = name + "/inside";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (unsigned i = 1; i % 4096 != 0 || std::chrono::steady_clock::now() < end; ++i) {
                if (::mkdir(name.c_str(), 0777) != 0 || !with_content) continue;
                const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0) ::close(fd);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~DirectoryReplanter()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
    }
    DirectoryReplanter(const DirectoryReplanter &) = delete;
    DirectoryReplanter &operator=(const DirectoryReplanter &) = delete;

    // Running as the user.
    bool started() const { return started_; }

    // Until the user's directory stands at name again; false when it never
    // comes (the user is gone).
    bool WaitForPlant(const std::string &name) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st{};
        while (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != kNobody) {
            if (std::chrono::steady_clock::now() > end || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
            ::sched_yield();
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// Calls `call` n times against empty directories that the user plants at
// the name from two processes and n times against directories with
// content, each call meeting one, root giving the name up again after each
// call. Each call that succeeds leaves text at the name; the count of calls
// that failed.
inline int FailuresAgainstAReplantingUser(const Tmp &t, int n, const std::function<bool()> &call,
                                          const std::string &text)
{
    int failed = 0;
    for (const bool with_content : {false, true}) {
        SCOPED_TRACE(with_content ? "directories with content" : "empty directories");
        // One process alone seldom runs between two steps of root's call
        // where the machine has few cores.
        const DirectoryReplanter user(t.name, with_content), again(t.name, with_content);
        EXPECT_TRUE(user.started() && again.started()) << "the user's loops did not start";
        if (!user.started() || !again.started()) return n;
        for (int i = 0; i < n; ++i) {
            if (!user.WaitForPlant(t.name)) {
                ADD_FAILURE() << "the user planted nothing at " << t.name;
                return failed + n - i;
            }
            if (!call()) {
                ++failed;
                continue;
            }
            EXPECT_EQ(ReadFile(t.name), text) << "call " << i;
            EXPECT_EQ(LstatOf(t.name).st_uid, 0u) << "call " << i;
            EXPECT_EQ(::unlink(t.name.c_str()), 0) << "call " << i;
        }
    }
    return failed;
}

} // namespace zarn::test

#endif
