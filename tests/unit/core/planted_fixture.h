// What another user can plant at a name that root then writes or reads: a
// sticky world-writable directory like /tmp, a root-only secret beside the
// name, and the table of hazards with what must hold of each afterwards.
#ifndef ZARN_TEST_PLANTED_FIXTURE_H
#define ZARN_TEST_PLANTED_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace zarn::test

#endif
