// The drive attribute database on fixture disks: bundle models, and the
// copy in /tmp that its first reader makes.
#include <string>

#include "system/disk_compat_box.h"
#include "zarn/hardware.h"

namespace zarn::test {
namespace {

TEST_F(DiskCompat, BundleModelsFromTheAttributeDatabase)
{
    InAppliance(box, [] {
        DriveBundleModelConf *conf = nullptr;
        ASSERT_EQ(DriveBundleModelConfGet("sda", &conf), 0);
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(conf->reserve1, 3);
        ASSERT_NE(conf->rules, nullptr);
        EXPECT_EQ(conf->rules->shift, 16);
        DriveBundleModelConfFree(&conf);
        EXPECT_EQ(DriveBundleModelConfGet("sdb", &conf), 1) << "listed, not a bundle";
        EXPECT_EQ(DriveBundleModelConfGet("sdc", &conf), 2) << "not listed";
        EXPECT_EQ(conf, nullptr);
    });
    EXPECT_FALSE(box.SyslogHas("Failed to load attribute DB of disk sdc"));
    // The first reader left the copy in /tmp, a whole document.
    ASSERT_TRUE(box.Exists("/tmp/drive_attribute.db"));
    EXPECT_NE(box.ReadFile("/tmp/drive_attribute.db").find("ZN-SAT5210-480G"), std::string::npos);
}

// A broken copy in /tmp does not hide the installed database, and a copy
// is what later readers use.
TEST_F(DiskCompat, BrokenCacheFallsBackToTheInstalledDatabase)
{
    box.WriteFile("/tmp/drive_attribute.db", "{\"ZN-SAT5210-480G\": {\"is_bun");
    InAppliance(box, [] {
        DriveBundleModelConf *conf = nullptr;
        EXPECT_EQ(DriveBundleModelConfGet("sda", &conf), 0);
        DriveBundleModelConfFree(&conf);
    });
    EXPECT_EQ(box.Sh("ls -A /tmp | grep -c drive_attribute").out, "1\n") << "no temporary file left";
    box.WriteFile("/var/lib/drive_attribute/drive_attribute.db", "{}");
    InAppliance(box, [] {
        DriveBundleModelConf *conf = nullptr;
        EXPECT_EQ(DriveBundleModelConfGet("sda", &conf), 0) << "the repaired copy";
        DriveBundleModelConfFree(&conf);
    });
    box.Remove("/tmp/drive_attribute.db");
    box.Remove("/var/lib/drive_attribute");
    InAppliance(box, [] {
        DriveBundleModelConf *conf = nullptr;
        EXPECT_EQ(DriveBundleModelConfGet("sda", &conf), -1);
        EXPECT_EQ(DriveAttributeDbEntryGet("sda"), nullptr);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0x0700);
    });
}

} // namespace
} // namespace zarn::test
