// A bundle model's configuration from its object of the drive attribute
// database.
#include <gtest/gtest.h>

#include <string>

#include "drive_bundle/drive_bundle_internal.h"
#include "zarn/owners.h"

namespace {

// Feeds JSON entries to ModelConfFromEntry and checks both the structure it builds and the return
// code: 0 with a configuration, 1 for a model that is not a bundle, -1 for an incomplete one. Json
// owns the parsed tree for the length of a test, while the configuration is a separate allocation
// that DriveBundleModelConfFree releases. The failing entries are mostly cut out of the good one,
// so one change decides each of those results.
zarn::UniqueJson Json(const std::string &text) { return zarn::UniqueJson(json_tokener_parse(text.c_str())); }

constexpr const char kBundle[] = R"({"is_bundle": 1, "bundle_reserve_1": 7, "bad_block_cnt_thr": 40,
    "bundle_smart_attrs": {
        "avg_erase_count": {"id": 173, "mask": "0xffff", "shift": 0},
        "power_on_hour": {"id": 9, "mask": "ffffffff00000000", "shift": 32},
        "later_bad_block_count": {"id": 5, "mask": "0xFF", "shift": 8}}})";

TEST(DriveBundleModelConf, BundleModelGivesItsRulesLatestFirst)
{
    const auto entry = Json(kBundle);
    DriveBundleModelConf *conf = nullptr;
    ASSERT_EQ(zarn::drive_bundle::ModelConfFromEntry(entry.get(), &conf), 0);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->reserve1, 7);
    EXPECT_EQ(conf->badBlockThreshold, 40);
    // The list runs opposite to the JSON: later_bad_block_count (kind 2), power_on_hour (kind 0),
    // avg_erase_count (kind 1). Masks are hexadecimal with or without 0x.
    const BundleSmartAttr *r = conf->rules;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->id, 5);
    EXPECT_EQ(r->mask, 0xffu);
    EXPECT_EQ(r->shift, 8);
    ASSERT_NE(r = r->next, nullptr);
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->mask, 0xffffffff00000000ull);
    ASSERT_NE(r = r->next, nullptr);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->id, 173);
    EXPECT_EQ(r->next, nullptr);
    DriveBundleModelConfFree(&conf);
    EXPECT_EQ(conf, nullptr);
    // Pins the 64-bit layout; a field that changes either size stops the build.
    static_assert(sizeof(DriveBundleModelConf) == 16 && sizeof(BundleSmartAttr) == 32);
}

TEST(DriveBundleModelConf, NotBundleOrIncompleteModels)
{
    struct Case {
        const char *what;
        std::string entry;
        int rc;
    };
    std::string no_later = kBundle;
    // 23 is the length of the quoted key, so its value object stays and the text remains valid
    // JSON.
    no_later.replace(no_later.find("\"later_bad_block_count\""), 23, "\"other\"");
    std::string no_shift = kBundle;
    no_shift.replace(no_shift.find(", \"shift\": 32"), 13, "");
    const Case cases[] = {
        {"is_bundle 0", R"({"is_bundle": 0, "bundle_reserve_1": 1})", 1},
        {"no is_bundle", R"({"bundle_reserve_1": 1})", 1},
        {"no reserve", R"({"is_bundle": 1, "bundle_smart_attrs": {}})", -1},
        {"no attributes", R"({"is_bundle": 1, "bundle_reserve_1": 1})", -1},
        {"no later bad-block rule", no_later, -1},
        {"a rule without shift", no_shift, -1},
    };
    for (const Case &c : cases) {
        const auto entry = Json(c.entry);
        // Proves the edited text still parses, so the code below comes from the content and not
        // from a null entry.
        ASSERT_TRUE(entry) << c.what;
        DriveBundleModelConf *conf = nullptr;
        EXPECT_EQ(zarn::drive_bundle::ModelConfFromEntry(entry.get(), &conf), c.rc) << c.what;
        EXPECT_EQ(conf, nullptr) << c.what;
    }
    DriveBundleModelConf *none = nullptr;
    DriveBundleModelConfFree(&none);
    DriveBundleModelConfFree(nullptr);
}

} // namespace
