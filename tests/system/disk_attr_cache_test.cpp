// The storage service's per-disk attribute cache, read as text and numbers.
#include <cstring>
#include <string>

#include "system/disk_layer_box.h"
#include "zarn/hardware.h"

namespace zarn::test {
namespace {

// Stores attribute files for a disk with Cache and reads them back in a body through the readers
// for text, numbers, numbered attributes and temperature. The text readers hand over the bytes as
// they are, a final newline included, while the number readers need a number at the start. The
// tests also pin down how failures differ, by return value, error code or syslog line.
class DiskAttrCache : public DiskLayerTest {};

TEST_F(DiskAttrCache, TextIsTakenAsStored)
{
    Cache("sda", "vendor", "Zarnova\n");
    // Differs from the cached vendor on purpose, so the text returned shows which source was used.
    Sata("sda", 0, {.vendor = "ATA"});
    InAppliance(box, [] {
        char buf[64] = {};
        ASSERT_EQ(DiskCacheStringGet("/dev/sda", "vendor", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "Zarnova\n");
        char small[4] = {};
        // Cutting the text short counts as success: four bytes hold "Zar" and the terminating
        // zero.
        ASSERT_EQ(DiskCacheStringGet("/dev/sda", "vendor", small, sizeof small), 0);
        EXPECT_STREQ(small, "Zar");
        // The vendor reader takes the cache first, and only for device paths.
        ASSERT_EQ(DiskVendorGet("/dev/sda", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "Zarnova\n");
        ASSERT_EQ(DiskVendorGet("sda", buf, sizeof buf), 0);
        EXPECT_STRNE(buf, "Zarnova\n");
        // The newline stored after the name does not keep the brand from being recognised.
        EXPECT_EQ(DiskIsOwnBrand("/dev/sda"), 1);

        EXPECT_EQ(DiskCacheStringGet("/dev/sda", "serial", buf, sizeof buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_EXIST);
        EXPECT_EQ(DiskCacheStringGet(nullptr, "serial", buf, sizeof buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskAttrCache, NumbersOfTheCache)
{
    Cache("sda", "mask_serial", "1\n");
    Cache("sda", "capacity", "4000787030016\n");
    Cache("sda", "type", "hdd\n");
    InAppliance(box, [] {
        int v = -5;
        EXPECT_EQ(DiskCacheIntGet("/dev/sda", "mask_serial", &v), 0);
        EXPECT_EQ(v, 1);
        // 4000787030016 does not fit in 32 bits, so the capacity needs the 64-bit reader.
        long long big = 0;
        EXPECT_EQ(DiskCacheInt64Get("/dev/sda", "capacity", &big), 0);
        EXPECT_EQ(big, 4000787030016ll);
        // Set again so that the check below can show that a failed read leaves the caller's value
        // alone.
        v = -5;
        EXPECT_EQ(DiskCacheIntGet("/dev/sda", "type", &v), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_READ);
        EXPECT_EQ(v, -5);
        // No file exists for sdb, which gives a different code from a file that is there but holds
        // no number.
        EXPECT_EQ(DiskCacheIntGet("/dev/sdb", "mask_serial", &v), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_EXIST);
        EXPECT_EQ(DiskCacheIntGet("/dev/sda", nullptr, &v), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
}

TEST_F(DiskAttrCache, NamesThatLeaveTheCacheAreRefused)
{
    // Holds a valid number, so a name that got out of the cache would succeed with 7 instead of
    // failing for want of a file.
    box.WriteFile("/run/zarnstorage/secret", "7\n");
    Cache("sda", "mask_serial", "1\n");
    InAppliance(box, [] {
        int v = 0;
        EXPECT_EQ(DiskCacheIntGet("/dev/../secret", "mask_serial", &v), -1);
        EXPECT_EQ(DiskCacheIntGet("/dev/sda", "../../secret", &v), -1);
        EXPECT_EQ(DiskCacheIntGet("sda", "mask_serial", &v), -1) << "not a device path";
        EXPECT_EQ(DiskCacheFileOpen("/dev/", "secret"), nullptr);
        char buf[32];
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/..", 0, buf, sizeof buf), -1);
        EXPECT_EQ(DiskTemperatureCacheGet("../zarnstorage"), -1);
    });
}

TEST_F(DiskAttrCache, AttributesByNumber)
{
    Cache("sda", "model", "ZR8000\n");
    Cache("sda", "is_bundle_ssd", "yes");
    Cache("sda", "type", "SSD");
    InAppliance(box, [] {
        char buf[16];
        // Fills the buffer with non-zero bytes, so the comparisons hold only if the reader writes
        // the end of the string itself.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/sda", DISK_CACHE_ATTR_MODEL, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "ZR8000\n");
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/sda", DISK_CACHE_ATTR_IS_BUNDLE_SSD, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "yes");
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/sda", DISK_CACHE_ATTR_TYPE, buf, 3), 0);
        EXPECT_STREQ(buf, "SS") << "length - 1 bytes and the end";
        std::memset(buf, 'x', sizeof buf);
        // A missing file gives 1, apart from the -1 for an unknown attribute number or a bad
        // device path. The buffer is emptied, so the old filler is not taken for a serial.
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/sda", DISK_CACHE_ATTR_SERIAL, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "") << "no serial file: 1 and an empty buffer";
        EXPECT_EQ(DiskAttrStrFromCacheGet("/dev/sda", 4, buf, sizeof buf), -1);
        EXPECT_EQ(DiskAttrStrFromCacheGet("sda", 0, buf, sizeof buf), -1);
        EXPECT_EQ(DiskAttrStrFromCacheGet(nullptr, 0, buf, sizeof buf), -1);
    });
    EXPECT_TRUE(box.SyslogHas("Unknown cache file type: 4"));
    EXPECT_TRUE(box.SyslogHas("Failed ot parse device name from sda"));
}

TEST_F(DiskAttrCache, CachedTemperatureByName)
{
    // Only the number at the start counts; the second line must not disturb it.
    Cache("sda", "temperature", "38\nstale\n");
    Cache("sdb", "temperature", "hot\n");
    InAppliance(box, [] {
        EXPECT_EQ(DiskTemperatureCacheGet("sda"), 38);
        // Text that is no number gives the same -1 as the missing file for sdc, so a caller cannot
        // tell the two apart.
        EXPECT_EQ(DiskTemperatureCacheGet("sdb"), -1);
        EXPECT_EQ(DiskTemperatureCacheGet("sdc"), -1);
        EXPECT_EQ(DiskTemperatureCacheGet(nullptr), -1);
    });
    EXPECT_TRUE(box.SyslogHas("Device Path shouldn't be NULL"));
}

} // namespace
} // namespace zarn::test
