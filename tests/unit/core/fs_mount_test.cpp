// File-system records from the real mount table, on mounts made in a private
// mount namespace.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/private_mounts.h"
#include "support/tempdir.h"
#include "zarn/core.h"

namespace {

using zarn::test::InPrivateMounts;
using zarn::test::TempDir;

// The result of mkdir is ignored, so calling this again for the same name just returns the path.
// The stacked mounts below depend on that. A nested name such as "volume/one" needs its parent to
// exist.
std::string MakeDir(const TempDir &d, const char *name)
{
    std::string p = d.Path(name);
    mkdir(p.c_str(), 0755);
    return p;
}

// For tmpfs the device is free text that the kernel merely repeats in the mount table, which lets
// the tests tell one mount from another by name.
bool Tmpfs(const std::string &dir, const char *device, const char *opts, unsigned long flags = 0)
{
    return mount(device, dir.c_str(), "tmpfs", flags, opts) == 0;
}

// The caller owns the list and releases it with ZARNLIBCSzListFree. Push receives the address of
// the pointer, so the value to return is the one held after the last push.
SzList *ListOf(const std::vector<std::string> &items)
{
    SzList *l = ZARNLIBCSzListAlloc(64);
    for (const auto &s : items) ZARNLIBCSzListPush(&l, s.c_str());
    return l;
}

TEST(FSInfoGet, TmpfsRecord)
{
    InPrivateMounts([] {
        TempDir d;
        std::string mp = MakeDir(d, "vol");
        ASSERT_TRUE(Tmpfs(mp, "zarnvol1", "size=4m,nr_inodes=1000"));
        // The content fills exactly two pages of 4096 bytes. Of the 4194304 bytes in the volume,
        // 4186112 must then be left, and the file takes one inode beside the root's.
        d.Write("vol/data", std::string(8192, 'x'));
        FS_INFO *info = nullptr;
        ASSERT_EQ(ZARNFSInfoGet(mp.c_str(), &info), 1);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::string(info->szMountPoint), mp);
        EXPECT_STREQ(info->szDevice, "zarnvol1");
        EXPECT_EQ(info->type, static_cast<uint32_t>(ZARN_FS_EXT3)); // tmpfs shares ext2/ext3's code
        EXPECT_EQ(info->state, static_cast<uint32_t>(ZARN_FS_STATE_NORMAL));
        EXPECT_EQ(info->ullTotalBytes, 4ull << 20);
        EXPECT_EQ(info->ullAvailBytes, (4ull << 20) - 8192);
        EXPECT_EQ(info->ullTotalInodes, 1000u);
        EXPECT_EQ(info->ullFreeInodes, 1000u - 2); // the root and the file
        // The path here is a file inside the mount, not the mount point, and it must still give
        // the figure of the file system holding it.
        EXPECT_EQ(ZARNFSGetFsAvailSize(d.Path("vol/data").c_str()), info->ullAvailBytes);
        ZARNFSInfoFree(info);
    });
}

TEST(FSInfoGet, ReadOnlyAndPlainDirectoryAndUnknownType)
{
    InPrivateMounts([] {
        TempDir d;
        std::string ro = MakeDir(d, "ro"), plain = MakeDir(d, "plain"), proc = MakeDir(d, "proc");
        ASSERT_TRUE(Tmpfs(ro, "zarnro", "size=1m", MS_RDONLY));
        ASSERT_EQ(mount("proc", proc.c_str(), "proc", 0, nullptr), 0);
        FS_INFO *info = nullptr;
        ASSERT_EQ(ZARNFSInfoGet(ro.c_str(), &info), 1);
        EXPECT_EQ(info->state, static_cast<uint32_t>(ZARN_FS_STATE_RO));
        ZARNFSInfoFree(info);
        // The pointer starts as a non-null dummy that is never followed, so finding null
        // afterwards proves that the call cleared it. Return values differ too: 1 for a record, 0
        // for none and -1 for a null argument.
        info = reinterpret_cast<FS_INFO *>(1);
        EXPECT_EQ(ZARNFSInfoGet(plain.c_str(), &info), 0);
        EXPECT_EQ(info, nullptr);
        info = reinterpret_cast<FS_INFO *>(1);
        EXPECT_EQ(ZARNFSInfoGet(proc.c_str(), &info), 0); // proc's magic is not known
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(ZARNFSInfoGet(nullptr, &info), -1);
        EXPECT_EQ(ZARNFSInfoGet(ro.c_str(), nullptr), -1);
    });
}

// Mounted twice on one point: the record is the top mount's, the one statfs
// measures, not a mix of the lower entry's device with the top's sizes.
TEST(FSInfoGet, TopMountWhenMountedTwice)
{
    InPrivateMounts([] {
        TempDir d;
        std::string mp = MakeDir(d, "twice");
        ASSERT_TRUE(Tmpfs(mp, "lower", "size=1m"));
        // The two mounts differ in device, size and state, so a record mixing them fails at least
        // one of the checks below.
        ASSERT_TRUE(Tmpfs(mp, "upper", "size=2m", MS_RDONLY));
        FS_INFO *info = nullptr;
        ASSERT_EQ(ZARNFSInfoGet(mp.c_str(), &info), 1);
        EXPECT_STREQ(info->szDevice, "upper");
        EXPECT_EQ(info->ullTotalBytes, 2ull << 20);
        EXPECT_EQ(info->state, static_cast<uint32_t>(ZARN_FS_STATE_RO));
        ZARNFSInfoFree(info);
    });
}

TEST(FSInfoGetAll, SlotsFollowTheList)
{
    InPrivateMounts([] {
        TempDir d;
        std::string a = MakeDir(d, "a"), b = MakeDir(d, "b"), plain = MakeDir(d, "plain");
        ASSERT_TRUE(Tmpfs(a, "deva", "size=1m"));
        ASSERT_TRUE(Tmpfs(b, "devb", "size=2m"));
        // The mount table lists a before b, as they were mounted. The search for a starts at slot
        // 0 and ends at slot 2; the one for b goes on from there and meets slot 3, so slot 0 stays
        // empty although it also names b.
        SzList *list = ListOf({b, plain, a, b});
        FS_INFO **slots = nullptr;
        ASSERT_EQ(FSInfoGetAll(list, &slots), 2);
        ASSERT_NE(slots, nullptr);
        // b's one mount entry fills one of its slots: the first empty one
        // from where the search for a ended.
        ASSERT_TRUE(!slots[0] && !slots[1] && slots[2] && slots[3]);
        EXPECT_STREQ(slots[2]->szDevice, "deva");
        EXPECT_STREQ(slots[3]->szDevice, "devb");
        EXPECT_EQ(std::string(slots[2]->szMountPoint), a);
        // Each record is freed on its own and the array with plain free. Slots 0 and 1 are null
        // here, so ZARNFSInfoFree has to accept null.
        for (int i = 0; i < 4; ++i) ZARNFSInfoFree(slots[i]);
        free(slots);
        ZARNLIBCSzListFree(list);

        slots = reinterpret_cast<FS_INFO **>(1);
        EXPECT_EQ(FSInfoGetAll(nullptr, &slots), -1);
        EXPECT_EQ(slots, nullptr);
    });
}

// One empty slot per mount entry, searched from the slot the previous search
// ended at; a point mounted twice shows its top mount in each slot it fills.
TEST(FSInfoGetAll, OneSlotPerMountEntry)
{
    struct Mount {
        const char *point;
        const char *device;
        const char *opts;
        unsigned long flags;
    };
    struct Case {
        const char *name;
        std::vector<Mount> mounts;
        std::vector<std::string> list;
        int filled;
        // Must be as long as the list, since its size bounds the loops that check and free the
        // slots.
        std::vector<const char *> devices; // per slot; null for an empty one
    };
    const std::vector<Mount> once = {{"p", "once", "size=1m", 0}};
    const std::vector<Mount> twice = {{"p", "lower", "size=1m", 0}, {"p", "upper", "size=2m", MS_RDONLY}};
    // Take the point mounted twice and asked three times: the first table entry fills slot 0, the
    // second fills slot 1, and slot 2 stays null, so the call returns 2. Both filled slots say
    // "upper", because each describes the top mount.
    const Case cases[] = {
        {"mounted once, asked twice", once, {"p", "p"}, 1, {"once", nullptr}},
        {"mounted twice, asked once", twice, {"p"}, 1, {"upper"}},
        {"mounted twice, asked twice", twice, {"p", "p"}, 2, {"upper", "upper"}},
        {"mounted twice, asked three times", twice, {"p", "p", "p"}, 2, {"upper", "upper", nullptr}},
        {"search goes on from the last fill",
         {{"p", "devp", "size=1m", 0}, {"q", "devq", "size=1m", 0}},
         {"q", "p", "q"},
         2,
         {nullptr, "devp", "devq"}},
    };
    for (const auto &c : cases) {
        // Every case gets its own namespace and directory, so mounts of one case cannot add table
        // entries to the next.
        InPrivateMounts([&c] {
            TempDir d;
            for (const auto &m : c.mounts) {
                // When a case names the point twice, the second round gets the same path and its
                // mount lands on top of the first.
                const std::string mp = MakeDir(d, m.point);
                ASSERT_TRUE(Tmpfs(mp, m.device, m.opts, m.flags)) << c.name;
            }
            std::vector<std::string> points;
            // Keeps the order of the list, so points[i] is the path that slot i was asked for.
            for (const auto &item : c.list) points.push_back(d.Path(item));
            SzList *list = ListOf(points);
            FS_INFO **slots = nullptr;
            EXPECT_EQ(FSInfoGetAll(list, &slots), c.filled) << c.name;
            ASSERT_NE(slots, nullptr) << c.name;
            for (size_t i = 0; i < c.devices.size(); ++i) {
                const FS_INFO *f = slots[i];
                if (!c.devices[i]) {
                    EXPECT_EQ(f, nullptr) << c.name << ": slot " << i;
                    continue;
                }
                ASSERT_NE(f, nullptr) << c.name << ": slot " << i;
                EXPECT_STREQ(f->szDevice, c.devices[i]) << c.name << ": slot " << i;
                EXPECT_EQ(std::string(f->szMountPoint), points[i]) << c.name;
                // Size and state must come from the top mount as well, not only the device name:
                // the lower one has 1 MiB and is writable.
                if (std::string(c.devices[i]) == "upper") {
                    EXPECT_EQ(f->ullTotalBytes, 2ull << 20) << c.name;
                    EXPECT_EQ(f->state, static_cast<uint32_t>(ZARN_FS_STATE_RO)) << c.name;
                }
            }
            for (size_t i = 0; i < c.devices.size(); ++i) ZARNFSInfoFree(slots[i]);
            free(slots);
            ZARNLIBCSzListFree(list);
        });
    }
}

TEST(FSInfoGet, Ext4AndExt3LoopMounts)
{
    InPrivateMounts([] {
        TempDir d;
        for (const char *fs : {"ext4", "ext3"}) {
            std::string img = d.Path(std::string(fs) + ".img"), mp = MakeDir(d, fs);
            // The image is a sparse regular file, and -F makes mkfs accept it although it is no
            // block device.
            std::string mk = "truncate -s 8M " + img + " && mkfs." + fs + " -q -F " + img + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(mk.c_str()), 0);
            // Loop devices may be unavailable, for instance in a container, so a failed mount
            // skips this type. A failed mkfs, in contrast, fails the test.
            if (std::system(("mount -t " + std::string(fs) + " -o loop " + img + " " + mp + " 2>/dev/null").c_str()) !=
                0) {
                std::printf("no loop devices here: %s skipped\n", fs);
                continue;
            }
            FS_INFO *info = nullptr;
            ASSERT_EQ(ZARNFSInfoGet(mp.c_str(), &info), 1) << fs;
            // Both types carry the same magic number in statfs, so that number alone cannot tell
            // them apart.
            EXPECT_EQ(info->type, static_cast<uint32_t>(std::string(fs) == "ext4" ? ZARN_FS_EXT4 : ZARN_FS_EXT3)) << fs;
            // The journal and other metadata take a share of the 8 MiB image, so only a lower
            // bound is checked.
            EXPECT_GT(info->ullTotalBytes, 4ull << 20) << fs;
            EXPECT_EQ(std::string(info->szDevice).rfind("/dev/loop", 0), 0u) << info->szDevice;
            ZARNFSInfoFree(info);
            umount(mp.c_str());
        }
    });
}

TEST(FSPathEnum, PrefixAndReadOnlyFilter)
{
    InPrivateMounts([] {
        TempDir d;
        std::string base = MakeDir(d, "volume");
        std::string rw = MakeDir(d, "volume/one"), ro = MakeDir(d, "volume/two");
        ASSERT_TRUE(Tmpfs(base, "base", "size=1m"));
        // The mount on base hides the two directories made before it, so they are made again
        // inside the new file system to serve as mount points.
        mkdir(rw.c_str(), 0755);
        mkdir(ro.c_str(), 0755);
        ASSERT_TRUE(Tmpfs(rw, "rwdev", "size=1m"));
        ASSERT_TRUE(Tmpfs(ro, "rodev", "size=1m", MS_RDONLY));
        struct Case {
            int flags;
            std::vector<std::string> want;
        };
        // Paths are expected in mount order, base first. No flags and both flags together select
        // the same three mounts, and base counts as writable.
        const Case cases[] = {
            {0, {base, rw, ro}},
            {ZARN_FS_FILTER_RW, {base, rw}},
            {ZARN_FS_FILTER_RO, {ro}},
            {ZARN_FS_FILTER_RW | ZARN_FS_FILTER_RO, {base, rw, ro}},
        };
        for (const auto &c : cases) {
            // The filter only points at the characters of base, which must stay alive and
            // unchanged during the call.
            FSPathFilter filter{base.c_str(), c.flags};
            SzList *list = ZARNLIBCSzListAlloc(32);
            ASSERT_EQ(ZARNFSPathEnum(&filter, &list), 0);
            std::vector<std::string> got;
            for (int i = 0; i < list->count; ++i) got.emplace_back(ZARNLIBCSzListGet(list, i));
            EXPECT_EQ(got, c.want) << c.flags;
            ZARNLIBCSzListFree(list);
        }
        SzList *all = ZARNLIBCSzListAlloc(32);
        ASSERT_EQ(ZARNFSPathEnum(nullptr, &all), 0);
        // Without a filter the three mounts above are joined by the rest of the system's table,
        // such as the root.
        EXPECT_GT(all->count, 3);
        ZARNLIBCSzListFree(all);
        // The caller has to allocate the list: a null list is refused with -1, just like a null
        // address.
        SzList *none = nullptr;
        EXPECT_EQ(ZARNFSPathEnum(nullptr, &none), -1);
        EXPECT_EQ(ZARNFSPathEnum(nullptr, nullptr), -1);
    });
}

} // namespace
