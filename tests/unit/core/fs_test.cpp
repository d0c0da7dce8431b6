// Directory creation, free space and the file-system type classifier.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/fs_internal.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::TempDir;

// The 07777 mask drops the file type and keeps the set-id and sticky bits with the permissions. st
// starts zeroed, so a path that cannot be examined reads as mode 0 and fails the comparison.
mode_t ModeOf(const std::string &p)
{
    struct stat st{};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool IsDir(const std::string &p)
{
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FSMkdirP, DeepNewPathWithExactModeAndOwner)
{
    TempDir dir;
    std::string path = dir.Path("a/b/c/d");
    const char *at = nullptr;
    // mkdir under umask 077 would cut 0755 to 0700, so the mode check below passes only if the
    // requested mode is applied in spite of the umask.
    mode_t old = umask(077);
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), &at, 0, 2, 3, 0755), 0);
    EXPECT_EQ(umask(old), 077u); // the process umask was left alone
    EXPECT_EQ(at, path.c_str() + path.size());
    // Owner and mode go to each created level, not just to the last one. Giving a directory to 2:3
    // takes root's privileges.
    for (const char *p : {"a", "a/b", "a/b/c", "a/b/c/d"}) {
        EXPECT_EQ(ModeOf(dir.Path(p)), 0755u) << p;
        struct stat st{};
        stat(dir.Path(p).c_str(), &st);
        EXPECT_EQ(st.st_uid, 2u) << p;
        EXPECT_EQ(st.st_gid, 3u) << p;
    }
}

TEST(FSMkdirP, DefaultModeFollowsUmaskAndOwnerStays)
{
    TempDir dir;
    std::string path = dir.Path("x/y/");
    mode_t old = umask(027);
    const char *at = nullptr;
    // -1 for the owner, the group and the mode means no change of owner and a mode left to the
    // umask: 0777 less 027 is 0750.
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), 0);
    umask(old);
    EXPECT_EQ(at, path.c_str() + path.size() - 1); // the trailing '/'
    EXPECT_EQ(ModeOf(dir.Path("x/y")), 0750u);
}

TEST(FSMkdirP, ExistingDirectoryKeepsModeAndOwner)
{
    TempDir dir;
    std::string path = dir.Path("keep");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), 5, 5), 0);
    // Neither the mode 0755 nor the owner 0:0 is applied to a directory that was already there,
    // and the replace flag 1 does not remove it. The pointer for the stopping place may be null.
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), nullptr, 1, 0, 0, 0755), 0);
    EXPECT_EQ(ModeOf(path), 0700u);
    struct stat st{};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_uid, 5u);
}

TEST(FSMkdirP, ThroughAnExistingFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("one").c_str(), 0755), 0);
    dir.Write("one/two", "file");
    std::string path = dir.Path("one/two/three");
    const char *at = nullptr;
    ZARNLIBCErrorSet(0, "", 0);
    errno = 0;
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_PATH_COMPONENT);
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(std::string(at), "/three"); // the '/' that closes "two"
    EXPECT_EQ(dir.Read("one/two"), "file");

    // The file as the last component.
    std::string file = dir.Path("one/two");
    // A file in the last position is told apart from one in the middle: NOT_DIR with EEXIST and a
    // pointer at the terminator, against PATH_COMPONENT with ENOTDIR and a pointer at the next
    // '/'.
    EXPECT_EQ(ZARNFSMkdirP(file.c_str(), &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_DIR);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(at, file.c_str() + file.size());

    // Replacing non-directories.
    EXPECT_EQ(ZARNFSMkdirP(path.c_str(), &at, 1, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), 0);
    EXPECT_TRUE(IsDir(dir.Path("one/two/three")));
}

TEST(FSMkdirP, MkdirFailureAndBadArguments)
{
    const char *at = nullptr;
    ZARNLIBCErrorSet(0, "", 0);
    // Root passes every permission check; mkdir under /proc fails all the same.
    EXPECT_EQ(ZARNFSMkdirP("/proc/zarn-no/such", &at, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), -1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_MKDIR);
    // zarn-no is the part that could not be made, and the pointer stays at the '/' that ends it.
    EXPECT_STREQ(at, "/such");

    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNFSMkdirP(nullptr, nullptr, 0, 0, 0, -1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    // Without this reset the code left by the null path would satisfy the check for the empty one.
    ZARNLIBCErrorSet(0, "", 0);
    EXPECT_EQ(ZARNFSMkdirP("", nullptr, 0, 0, 0, -1), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST(FSGetFsAvailSize, BadPathGivesZero)
{
    EXPECT_EQ(ZARNFSGetFsAvailSize(nullptr), 0u);
    EXPECT_EQ(ZARNFSGetFsAvailSize("/nonexistent/zarn"), 0u);
    TempDir dir;
    EXPECT_GT(ZARNFSGetFsAvailSize(dir.path().c_str()), 0u);
}

TEST(FSTypeCode, TypeTextThenMagic)
{
    struct Case {
        const char *type;
        unsigned long magic;
        int want;
    };
    // The magic number alone cannot decide: 0xef53 is shared by ext2, ext3 and ext4, and
    // 0x65735546 by the FUSE types, so the text picks the code. ext2 and tmpfs come out as EXT3,
    // and a FUSE type with no entry of its own gives -1.
    const Case cases[] = {
        {"ext4", 0xef53, ZARN_FS_EXT4},
        {"ext3", 0xef53, ZARN_FS_EXT3},
        {"ext2", 0xef53, ZARN_FS_EXT3},
        {"tmpfs", 0x01021994, ZARN_FS_EXT3},
        {"fuse.glusterfs", 0x65735546, ZARN_FS_GLUSTER},
        {"fuse.gvfsd-fuse", 0x65735546, ZARN_FS_GVFS},
        {"fuse.zarntarvvfs", 0x65735546, ZARN_FS_TARVFS},
        {"fuseblk.ntfs", 0x65735546, ZARN_FS_NTFS},
        {"fuse.ntfs", 0x65735546, ZARN_FS_NTFS},
        {"fuse.zarndedup-fused", 0x65735546, ZARN_FS_DEDUP},
        {"fuse.other", 0x65735546, -1},
        {"vfat", 0x4d44, ZARN_FS_FAT},
        {"btrfs", 0x9123683e, ZARN_FS_BTRFS},
        {"ntfs", 0x5346544e, ZARN_FS_NTFS},
        {"smb3", 0xfe534d42, ZARN_FS_CIFS},
        {"cifs", 0xff534d42, ZARN_FS_CIFS},
        {"hfsplus", 0x482b, ZARN_FS_HFSPLUS},
        {"iso9660", 0x9660, ZARN_FS_ISO9660},
        {"udf", 0x15013346, ZARN_FS_UDF},
        {"ubifs", 0x24051905, ZARN_FS_UBIFS},
        {"aufs", 0x61756673, ZARN_FS_AUFS},
        {"nfs4", 0x6969, ZARN_FS_NFS},
        {"exfat", 0x2011bab0, ZARN_FS_EXFAT},
        {"proc", 0x9fa0, -1},
        {"sysfs", 0x62656572, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(zarn::fs::TypeCode(c.type, c.magic), c.want) << c.type;
}

TEST(FSState, ReadOnlyOrCorrupt)
{
    EXPECT_EQ(zarn::fs::State("rw,relatime"), 1u);
    // 1 stands for writable and 2 for read-only or corrupt; errors=corrupt outweighs rw, as the
    // next line shows.
    EXPECT_EQ(zarn::fs::State("ro,relatime"), 2u);
    EXPECT_EQ(zarn::fs::State("rw,relatime,errors=corrupt"), 2u);
}

} // namespace
