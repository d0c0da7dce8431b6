// Volume lists over real mounts in the appliance: sorting, states, the
// volume attribute and cluster-storage bricks.
#include <sys/xattr.h>

#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

// In the appliance: a volume list with the error record's code after the call.
struct Listing {
    int code;
    // Owns the linked list: the pointers that Volumes() hands out are good only while this Listing
    // lives.
    zarn::UniqueVolumeInfoList vols;
};

// With flags 0 hidden volumes and brick volumes are left out; the tests below bring bricks back
// with 1 and hidden ones with 2.
Listing Internal(int flags = 0)
{
    // The call stands in its own statement so that the error code is read after it and belongs to
    // it.
    VolumeInfo *v = ZARNVolumeMountVolInfoEnum(0, flags);
    return {ZARNLIBCErrorCodeGet(), zarn::UniqueVolumeInfoList(v)};
}

// The mask picks volume types by bit: 5 is 0x01 for internal plus 0x04 for USB, and 4 alone leaves
// the internal ones out.
Listing All(int first_only, int mask, int flags)
{
    VolumeInfo *v = ZARNVolumeMountVolAllEnum(first_only, mask, flags);
    return {ZARNLIBCErrorCodeGet(), zarn::UniqueVolumeInfoList(v)};
}

// Every path is followed by a space, the last one too, so expected strings end in a space and an
// empty list gives "".
std::string Mounts(const Listing &l)
{
    std::string s;
    for (const VolumeInfo *v = l.vols.get(); v; v = v->next) s += std::string(v->mount_path) + " ";
    return s;
}

// The volumes of a list by position.
std::vector<const VolumeInfo *> Volumes(const Listing &l)
{
    std::vector<const VolumeInfo *> out;
    for (const VolumeInfo *v = l.vols.get(); v; v = v->next) out.push_back(v);
    return out;
}

// In the appliance: the volume attribute of path and the call's result.
std::pair<int, int> Attribute(const char *path)
{
    // A start value that no test expects from a successful call: if it comes back, the call left
    // the output alone.
    int attr = -9;
    const int rc = ZARNVolumeAttributeGet(path, &attr);
    return {rc, attr};
}

// Tests prepare mounts, tables and attributes from outside, then make the library calls within
// InAppliance(), where the absolute paths are those of the appliance.
class VolumeEnum : public ::testing::Test {
protected:
    void SetUp() override { app_.LayOutSystem(); }
    void Attr(const std::string &volume, const std::string &value) const
    {
        // Exactly value.size() bytes are stored, so a terminator is there only if the string holds
        // one. A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(::setxattr(app_.Path(volume).c_str(), "user.zarn.vol.attr", value.data(), value.size(), 0), 0);
    }
    // The mount paths of the internal volumes, in one process of the appliance.
    void ExpectInternal(int flags, const std::string &mounts) const
    {
        InAppliance(app_, [&] { EXPECT_EQ(Mounts(Internal(flags)), mounts) << "flags " << flags; });
    }
    Appliance app_;
};

TEST_F(VolumeEnum, SortsMountedVolumesAndTellsTheirStates)
{
    // Both the mounts and the table start with /volume2, so the sorted result below cannot come
    // from either order.
    app_.AddVolume("/volume2", 32 << 20);
    app_.AddVolume("/volume1", 32 << 20);
    app_.AddVolume("/volume3", 32 << 20);
    app_.AddVolume("/volumeUSB1/usbshare", 32 << 20);
    // The table still calls /volume3 normal, so its writable value of 0 has to come from the
    // mount.
    ASSERT_EQ(app_.Sh("mount -o remount,ro /volume3").status, 0);
    app_.WriteFile("/run/zarnstorage/volumetab",
                   "/dev/vg1 /volume2 normal none loc-internal cnr-internal\n"
                   "/dev/vg2 /volume1 crashed none loc-internal cnr-internal\n"
                   "/dev/vg3 /volume3 normal building loc-internal cnr-cross\n"
                   "/dev/md9 /volume4 normal none loc-internal cnr-internal\n"
                   "/dev/vg4 /volumeUSB1/usbshare normal none loc-usb cnr-other\n");

    InAppliance(app_, [] {
        const Listing l = Internal();
        EXPECT_EQ(l.code, 0x0000);
        // The ASSERT ends the body unless exactly these four are listed, since the next lines
        // index four entries. The USB volume is in the table but not in the internal list.
        ASSERT_EQ(Mounts(l), "/volume1 /volume2 /volume3 /volume4 ");
        const auto vols = Volumes(l);
        const VolumeInfo &v1 = *vols[0], &v2 = *vols[1], &v3 = *vols[2], &v4 = *vols[3];
        EXPECT_EQ(v2.number, 2);
        EXPECT_EQ(v2.type, 0x01);
        EXPECT_EQ(v2.fs_type, 2) << "ext4";
        EXPECT_STREQ(v2.dev_path, "/dev/vg1");
        EXPECT_EQ(v2.has_fs, 1);
        EXPECT_GT(v2.total_bytes, 0u);
        EXPECT_GT(v2.avail_bytes, 0u);
        EXPECT_EQ(v2.writable, 1);
        EXPECT_EQ(v1.has_fs, 1);
        EXPECT_EQ(v1.writable, 0) << "crashed, though mounted read-write";
        EXPECT_EQ(v3.writable, 0) << "mounted read-only";
        EXPECT_EQ(v3.container, 1);
        EXPECT_EQ(v4.fs_type, -1) << "listed but not mounted";
        EXPECT_EQ(v4.has_fs, 0);
        EXPECT_EQ(v4.total_bytes, 0u);
        EXPECT_EQ(v4.writable, 0);
    });

    // External volumes follow the sorted internal ones, in file order.
    InAppliance(app_, [] {
        const Listing all = All(0, 5, 0);
        EXPECT_EQ(Mounts(all), "/volume1 /volume2 /volume3 /volume4 /volumeUSB1/usbshare ");
        ASSERT_FALSE(Volumes(all).empty());
        EXPECT_EQ(Volumes(all).back()->type, 0x04);
    });
    InAppliance(app_, [] { EXPECT_EQ(Mounts(All(1, 4, 0)), "/volumeUSB1/usbshare "); });
}

// The first round runs before the test writes a table, the second with an empty one. A null list
// does not tell "nothing there" from a failure; the code does, being 0x0000 here and 0x8300 in the
// next test.
TEST_F(VolumeEnum, MissingOrEmptyTableListsNothingAndClearsTheCode)
{
    InAppliance(app_, [] {
        const Listing l = Internal();
        EXPECT_EQ(l.code, 0x0000);
        EXPECT_FALSE(l.vols);
    });
    app_.WriteFile("/run/zarnstorage/volumetab", "");
    InAppliance(app_, [] {
        const Listing l = Internal();
        EXPECT_EQ(l.code, 0x0000);
        EXPECT_FALSE(l.vols);
    });
}

// One bad line costs the whole list: the good /volume1 entry before it is not returned either.
TEST_F(VolumeEnum, InternalVolumeWithoutVolumePathFailsTheList)
{
    // Its root ("/volume1") is found, but it is not a volume path.
    app_.WriteFile("/run/zarnstorage/volumetab", "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                                 "/dev/md3 /volume1abc normal none loc-internal cnr-internal\n");
    InAppliance(app_, [] {
        const Listing l = Internal();
        EXPECT_EQ(l.code, 0x8300);
        EXPECT_FALSE(l.vols);
    });
}

// The prefix "/dev/mapper/" has 12 characters, so the device paths are 12 + 19 = 31 and 12 + 28 =
// 40 long, and the mount path is 9 + 23 = 32. The first is kept whole, the second is cut to 31,
// and the third drops its entry.
TEST_F(VolumeEnum, LongDevicePathIsCutAndOnlyALongMountPathIsRefused)
{
    const std::string dev31 = "/dev/mapper/" + std::string(19, 'a');
    const std::string dev40 = "/dev/mapper/" + std::string(28, 'b');
    const std::string mount32 = "/volume3/" + std::string(23, 'c');
    app_.AddVolume("/volume1", 32 << 20);
    app_.WriteFile("/run/zarnstorage/volumetab", dev40 + " /volume1 normal none loc-internal cnr-internal\n" +
                                                     dev31 + " /volume2 normal none loc-internal cnr-internal\n" +
                                                     "/dev/md4 " + mount32 + " normal none loc-internal cnr-internal\n");
    InAppliance(app_, [&] {
        const Listing l = Internal();
        EXPECT_EQ(l.code, 0x0000);
        // Unlike a mount path that is no volume path, one that is too long is skipped while the
        // other entries and the code 0x0000 stand.
        ASSERT_EQ(Mounts(l), "/volume1 /volume2 ");
        const auto vols = Volumes(l);
        EXPECT_EQ(std::string(vols[0]->dev_path), dev40.substr(0, 31));
        // The cut device path does not keep the mounted file system from being found.
        EXPECT_EQ(vols[0]->has_fs, 1);
        EXPECT_EQ(std::string(vols[1]->dev_path), dev31);
    });
}

// The values tried fit a test of the bit worth 2: 2 and 3 have it and hide the volume, 1 and 32 do
// not.
TEST_F(VolumeEnum, HiddenAttributeLeavesTheVolumeOutUnlessAskedFor)
{
    app_.AddVolume("/volume1", 32 << 20);
    app_.AddVolume("/volume2", 32 << 20);
    app_.WriteFile("/run/zarnstorage/volumetab", "/dev/vg1 /volume1 normal none loc-internal cnr-internal\n"
                                                 "/dev/vg2 /volume2 normal none loc-internal cnr-internal\n");
    // The length is given because a plain "2\0" literal would end at the NUL; both bytes are to be
    // stored.
    Attr("/volume1", std::string("2\0", 2));
    ExpectInternal(0, "/volume2 ");
    ExpectInternal(2, "/volume1 /volume2 ");
    // A path below the volume gives the volume's own attribute; the subdirectory was never made by
    // this test.
    InAppliance(app_, [] { EXPECT_EQ(Attribute("/volume1/some/dir"), std::make_pair(0, 2)); });

    Attr("/volume1", std::string("1\0", 2));
    ExpectInternal(0, "/volume1 /volume2 ");
    // Stored without its terminator, the value keeps its last digit: 32
    // does not hide, where 3 would.
    Attr("/volume1", "32");
    InAppliance(app_, [] { EXPECT_EQ(Attribute("/volume1"), std::make_pair(0, 32)); });
    ExpectInternal(0, "/volume1 /volume2 ");
    Attr("/volume1", "3");
    ExpectInternal(0, "/volume2 ");
    // No attribute, or a volume outside the internal locations: 1.
    InAppliance(app_, [] { EXPECT_EQ(Attribute("/volume2"), std::make_pair(0, 1)); });
    InAppliance(app_, [] { EXPECT_EQ(Attribute("/volumeUSB1/usbshare/x"), std::make_pair(0, 1)); });
    // No volume path at all is a failure: -1, with the output still at its start value.
    InAppliance(app_, [] { EXPECT_EQ(Attribute("/tmp"), std::make_pair(-1, -9)); });
}

// In the appliance: the node's cluster-storage role, whether it is a
// storage node, and its id with the id reader's result.
struct Gluster {
    int role, storage, id_rc;
    std::string id;
};

Gluster GlusterNow()
{
    char id[64] = "";
    // The result counts one more than the characters of the id: "node-a" has 6 and gives 7. The
    // buffer starts empty, so id is a valid string even if nothing is written.
    const int id_rc = ZARNGlusterIdGet(id, sizeof id);
    return {ZARNGlusterRoleGet(), ZARNGlusterIsStorageNode(), id_rc, id};
}

// The brick directory stays in place throughout while the configuration changes, so each change of
// answer comes from the node's role.
TEST_F(VolumeEnum, BrickVolumesOfAStorageNodeAreLeftOut)
{
    app_.AddVolume("/volume1", 32 << 20);
    app_.AddVolume("/volume2", 32 << 20);
    app_.WriteFile("/run/zarnstorage/volumetab", "/dev/vg1 /volume1 normal none loc-internal cnr-internal\n"
                                                 "/dev/vg2 /volume2 normal none loc-internal cnr-internal\n");
    app_.MakeDir("/volume1/gv0@brick");
    app_.MakeDir("/volumeX1");
    app_.WriteFile("/volumeX1/gv1@brick", "");

    // Not joined to a domain: no role, no bricks.
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volume1/x"), 0); });
    // Joining alone gives no role: the cluster-storage configuration is still to be written.
    app_.WriteFile("/etc/zarninfo.conf", "join_nxm_cms=\"yes\"\n");
    InAppliance(app_, [] {
        const Gluster g = GlusterNow();
        EXPECT_EQ(g.role, 0);
        EXPECT_EQ(g.storage, 0);
    });

    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"3\"\n");
    InAppliance(app_, [] {
        const Gluster g = GlusterNow();
        EXPECT_EQ(g.role, 3);
        EXPECT_EQ(g.storage, 1);
        EXPECT_EQ(g.id_rc, 7);
        EXPECT_EQ(g.id, "node-a");
    });
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volume1/x"), 1); });
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volume2"), 0); });
    ExpectInternal(0, "/volume2 ");
    // Flag 1 lists the brick volume again, which shows that it was left out and not lost.
    ExpectInternal(1, "/volume1 /volume2 ");
    // The expansion-unit side holds bricks only on a dual-head system.
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volumeX1/y"), 0); });

    // Role 16 is not one that holds bricks, so the same directory no longer counts.
    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"16\"\n");
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volume1/x"), 0); });
    // Without a gluster_id the stored role is not used: role="1" reads as 0, though the next test
    // shows that 1 with an id is enough for bricks.
    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "role=\"1\"\n");
    InAppliance(app_, [] {
        const Gluster g = GlusterNow();
        EXPECT_EQ(g.role, 0);
        EXPECT_EQ(g.storage, 0);
    });
}

// The counterpart of the /volumeX1 check above, now with support_dual_head set. Nothing is mounted
// and no volume table is written, so the answer rests on the configuration and the brick
// directory.
TEST_F(VolumeEnum, DualHeadExpansionSideHoldsBricks)
{
    app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupport_dual_head=\"yes\"\n");
    app_.WriteFile("/etc/zarninfo.conf", "join_nxm_cms=\"yes\"\n");
    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"1\"\n");
    app_.MakeDir("/volumeX1/gv1@brick");
    InAppliance(app_, [] { EXPECT_EQ(ZARNVolumeIsUsedByGlusterfs("/volumeX1/y"), 1); });
}

} // namespace
