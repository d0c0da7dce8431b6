// Volume lists over real mounts in the appliance: sorting, states, the
// volume attribute and cluster-storage bricks.
#include <sys/xattr.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probes/storage_probe.h"
#include "system/appliance.h"

namespace {

using zarn::test::Appliance;

std::string VProbe(const Appliance &app, std::vector<std::string> args)
{
    return zarn::test::Probe(app, std::move(args), "/", zarn::test::kVolumeProbe);
}

struct Vol {
    int number, type, container, fs_type;
    std::string dev;
    int has_fs;
    std::string mount;
    unsigned long long avail, total;
    int writable;
};

struct Listing {
    std::string code;
    std::vector<Vol> vols;
};

Listing Parse(const std::string &out)
{
    Listing l;
    std::istringstream in(out);
    std::string word;
    in >> word >> l.code;
    Vol v;
    while (in >> v.number >> v.type >> v.container >> v.fs_type >> v.dev >> v.has_fs >> v.mount >> v.avail >> v.total >>
           v.writable)
        l.vols.push_back(v);
    return l;
}

std::string Mounts(const Listing &l)
{
    std::string s;
    for (auto &v : l.vols) s += v.mount + " ";
    return s;
}

class VolumeEnum : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn::test::InstallVolumeProbe(app_);
        app_.LayOutSystem();
    }
    Listing Internal(int flags = 0) const { return Parse(VProbe(app_, {"volinfo", "0", std::to_string(flags)})); }
    void Attr(const std::string &volume, const std::string &value) const
    {
        ASSERT_EQ(::setxattr(app_.Path(volume).c_str(), "user.zarn.vol.attr", value.data(), value.size(), 0), 0);
    }
    Appliance app_;
};

TEST_F(VolumeEnum, SortsMountedVolumesAndTellsTheirStates)
{
    app_.AddVolume("/volume2", 32 << 20);
    app_.AddVolume("/volume1", 32 << 20);
    app_.AddVolume("/volume3", 32 << 20);
    app_.AddVolume("/volumeUSB1/usbshare", 32 << 20);
    ASSERT_EQ(app_.Sh("mount -o remount,ro /volume3").status, 0);
    app_.WriteFile("/run/zarnstorage/volumetab",
                   "/dev/vg1 /volume2 normal none loc-internal cnr-internal\n"
                   "/dev/vg2 /volume1 crashed none loc-internal cnr-internal\n"
                   "/dev/vg3 /volume3 normal building loc-internal cnr-cross\n"
                   "/dev/md9 /volume4 normal none loc-internal cnr-internal\n"
                   "/dev/vg4 /volumeUSB1/usbshare normal none loc-usb cnr-other\n");

    Listing l = Internal();
    EXPECT_EQ(l.code, "0x0000");
    ASSERT_EQ(Mounts(l), "/volume1 /volume2 /volume3 /volume4 ");
    const Vol &v1 = l.vols[0], &v2 = l.vols[1], &v3 = l.vols[2], &v4 = l.vols[3];
    EXPECT_EQ(v2.number, 2);
    EXPECT_EQ(v2.type, 0x01);
    EXPECT_EQ(v2.fs_type, 2) << "ext4";
    EXPECT_EQ(v2.dev, "/dev/vg1");
    EXPECT_EQ(v2.has_fs, 1);
    EXPECT_GT(v2.total, 0u);
    EXPECT_GT(v2.avail, 0u);
    EXPECT_EQ(v2.writable, 1);
    EXPECT_EQ(v1.has_fs, 1);
    EXPECT_EQ(v1.writable, 0) << "crashed, though mounted read-write";
    EXPECT_EQ(v3.writable, 0) << "mounted read-only";
    EXPECT_EQ(v3.container, 1);
    EXPECT_EQ(v4.fs_type, -1) << "listed but not mounted";
    EXPECT_EQ(v4.has_fs, 0);
    EXPECT_EQ(v4.total, 0u);
    EXPECT_EQ(v4.writable, 0);

    // External volumes follow the sorted internal ones, in file order.
    Listing all = Parse(VProbe(app_, {"volall", "0", "5", "0"}));
    EXPECT_EQ(Mounts(all), "/volume1 /volume2 /volume3 /volume4 /volumeUSB1/usbshare ");
    EXPECT_EQ(all.vols.back().type, 0x04);
    Listing first = Parse(VProbe(app_, {"volall", "1", "4", "0"}));
    EXPECT_EQ(Mounts(first), "/volumeUSB1/usbshare ");
}

TEST_F(VolumeEnum, MissingOrEmptyTableListsNothingAndClearsTheCode)
{
    Listing l = Internal();
    EXPECT_EQ(l.code, "0x0000");
    EXPECT_TRUE(l.vols.empty());
    app_.WriteFile("/run/zarnstorage/volumetab", "");
    l = Internal();
    EXPECT_EQ(l.code, "0x0000");
    EXPECT_TRUE(l.vols.empty());
}

TEST_F(VolumeEnum, InternalVolumeWithoutVolumePathFailsTheList)
{
    // Its root ("/volume1") is found, but it is not a volume path.
    app_.WriteFile("/run/zarnstorage/volumetab", "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                                 "/dev/md3 /volume1abc normal none loc-internal cnr-internal\n");
    Listing l = Internal();
    EXPECT_EQ(l.code, "0x8300");
    EXPECT_TRUE(l.vols.empty());
}

TEST_F(VolumeEnum, HiddenAttributeLeavesTheVolumeOutUnlessAskedFor)
{
    app_.AddVolume("/volume1", 32 << 20);
    app_.AddVolume("/volume2", 32 << 20);
    app_.WriteFile("/run/zarnstorage/volumetab", "/dev/vg1 /volume1 normal none loc-internal cnr-internal\n"
                                                 "/dev/vg2 /volume2 normal none loc-internal cnr-internal\n");
    Attr("/volume1", std::string("2\0", 2));
    EXPECT_EQ(Mounts(Internal()), "/volume2 ");
    EXPECT_EQ(Mounts(Internal(2)), "/volume1 /volume2 ");
    EXPECT_EQ(VProbe(app_, {"attr", "/volume1/some/dir"}), "0 2\n");

    Attr("/volume1", std::string("1\0", 2));
    EXPECT_EQ(Mounts(Internal()), "/volume1 /volume2 ");
    // Stored without its terminator, the value keeps its last digit: 32
    // does not hide, where 3 would.
    Attr("/volume1", "32");
    EXPECT_EQ(VProbe(app_, {"attr", "/volume1"}), "0 32\n");
    EXPECT_EQ(Mounts(Internal()), "/volume1 /volume2 ");
    Attr("/volume1", "3");
    EXPECT_EQ(Mounts(Internal()), "/volume2 ");
    // No attribute, or a volume outside the internal locations: 1.
    EXPECT_EQ(VProbe(app_, {"attr", "/volume2"}), "0 1\n");
    EXPECT_EQ(VProbe(app_, {"attr", "/volumeUSB1/usbshare/x"}), "0 1\n");
    EXPECT_EQ(VProbe(app_, {"attr", "/tmp"}), "-1 -9\n");
}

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
    EXPECT_EQ(VProbe(app_, {"brick", "/volume1/x"}), "0\n");
    app_.WriteFile("/etc/zarninfo.conf", "join_nxm_cms=\"yes\"\n");
    EXPECT_EQ(VProbe(app_, {"gluster"}).substr(0, 19), "role 0 storage 0 id");

    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"3\"\n");
    EXPECT_EQ(VProbe(app_, {"gluster"}).substr(0, 30), "role 3 storage 1 id 7 node-a c");
    EXPECT_EQ(VProbe(app_, {"brick", "/volume1/x"}), "1\n");
    EXPECT_EQ(VProbe(app_, {"brick", "/volume2"}), "0\n");
    EXPECT_EQ(Mounts(Internal()), "/volume2 ");
    EXPECT_EQ(Mounts(Internal(1)), "/volume1 /volume2 ");
    // The expansion-unit side holds bricks only on a dual-head system.
    EXPECT_EQ(VProbe(app_, {"brick", "/volumeX1/y"}), "0\n");

    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"16\"\n");
    EXPECT_EQ(VProbe(app_, {"brick", "/volume1/x"}), "0\n");
    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "role=\"1\"\n");
    EXPECT_EQ(VProbe(app_, {"gluster"}).substr(0, 16), "role 0 storage 0");
}

TEST_F(VolumeEnum, DualHeadExpansionSideHoldsBricks)
{
    app_.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupport_dual_head=\"yes\"\n");
    app_.WriteFile("/etc/zarninfo.conf", "join_nxm_cms=\"yes\"\n");
    app_.WriteFile("/var/packages/Poolhaven/etc/zarngluster.conf", "gluster_id=\"node-a\"\nrole=\"1\"\n");
    app_.MakeDir("/volumeX1/gv1@brick");
    EXPECT_EQ(VProbe(app_, {"brick", "/volumeX1/y"}), "1\n");
}

} // namespace
