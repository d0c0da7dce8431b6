// The compatibility database's answers from its JSON, without disks.
#include <gtest/gtest.h>

#include <string>

#include "disk/compat/disk_compat_internal.h"
#include "zarn/owners.h"

namespace {

// Feeds small JSON texts to the compatibility lookup and checks the verdict numbers that come out.
// A timeline holds version bounds and the intervals between them; DiskCompatTimelineGet picks the
// interval for a version and turns its text into 1 for support, 2 for unverified or 3 for
// not_support. CompatVerdictFromDb works one level higher and first finds the node for the model
// and firmware. The helper here wraps the parsed tree in an owning pointer, which must outlive
// each raw pointer taken from it with get().
zarn::UniqueJson Json(const std::string &text) { return zarn::UniqueJson(json_tokener_parse(text.c_str())); }

// Keeps the return code beside the verdict, since a verdict means something just when rc is 0.
struct Timeline {
    int rc;
    int verdict;
};

Timeline At(const std::string &timeline, const char *version)
{
    const auto t = Json(timeline);
    // A value that is no verdict, so the rows expecting -7 prove that a failed call wrote nothing.
    int verdict = -7;
    const int rc = DiskCompatTimelineGet(t.get(), version, &verdict);
    return {rc, verdict};
}

// Two bounds separate three intervals: below 42000.0, from there to just below 42218.0, and from
// 42218.0 upward. The list of intervals must be one longer than the list of bounds.
constexpr const char kThreeIntervals[] =
    R"({"nxm_ver": ["42000.0", "42218.0"], "compatibility_interval": [)"
    R"({"compatibility": "unverified"}, {"compatibility": "support"}, {"compatibility": "not_support"}]})";

TEST(DiskCompatTimeline, BoundsBelongToTheIntervalAboveThem)
{
    struct Case {
        const char *version;
        int verdict;
    };
    // A version equal to a bound moves up: 42000.0 already gets the second interval and verdict 1.
    // An unreadable version is no error; it returns 0 with verdict 2.
    for (const Case &c : {Case{"41890.0", 2}, Case{"42000.0", 1}, Case{"42100.5", 1}, Case{"42218.0", 3},
                          Case{"50000.0", 3}, Case{"garbage", 2}}) {
        const Timeline t = At(kThreeIntervals, c.version);
        EXPECT_EQ(t.rc, 0) << c.version;
        EXPECT_EQ(t.verdict, c.verdict) << c.version;
    }
}

// Nanos compare as numbers: 10 comes after 9, where a float would not.
TEST(DiskCompatTimeline, NanoTenComesAfterNanoNine)
{
    // Read as decimals, 42218.9 would lie above 42218.10 and get verdict 1; compared part by part,
    // 9 is below 10 and the first interval's 3 applies.
    const char *timeline = R"({"nxm_ver": ["42218.10"], "compatibility_interval": [)"
                           R"({"compatibility": "not_support"}, {"compatibility": "support"}]})";
    EXPECT_EQ(At(timeline, "42218.9").verdict, 3);
    EXPECT_EQ(At(timeline, "42218.10").verdict, 1);
    EXPECT_EQ(At(timeline, "42218.11").verdict, 1);
}

TEST(DiskCompatTimeline, ShapesAndTexts)
{
    struct Case {
        const char *what;
        const char *timeline;
        const char *version;
        int rc, verdict;
    };
    // A skipped bound keeps its position. In the last row "x" is passed over, 4.0 lies below the
    // bound at index 1, and so interval 1 gives 2; had the list closed up, interval 0 would have
    // given 1. An unknown text counts as unverified, whereas a missing compatibility key gives 0.
    const Case cases[] = {
        {"two bounds, two intervals", R"({"nxm_ver": ["1.0", "2.0"], "compatibility_interval": [{}, {}]})", "1.0", -1,
         -7},
        {"nothing", R"({})", "1.0", -1, -7},
        {"no bounds: interval 0", R"({"compatibility_interval": [{"compatibility": "support"}]})", "9.0", 0, 1},
        {"bounds not an array", R"({"nxm_ver": 5, "compatibility_interval": [{"compatibility": "not_support"}]})",
         "9.0", 0, 3},
        {"other text", R"({"compatibility_interval": [{"compatibility": "maybe"}]})", "9.0", 0, 2},
        {"no compatibility key", R"({"compatibility_interval": [{"other": 1}]})", "9.0", 0, 0},
        {"unreadable bound skipped", R"({"nxm_ver": ["x", "5.0"], "compatibility_interval": [)"
                                     R"({"compatibility": "support"}, {"compatibility": "unverified"}, {}]})",
         "4.0", 0, 2},
    };
    for (const Case &c : cases) {
        const Timeline t = At(c.timeline, c.version);
        EXPECT_EQ(t.rc, c.rc) << c.what;
        EXPECT_EQ(t.verdict, c.verdict) << c.what;
    }
    int verdict = 0;
    EXPECT_EQ(DiskCompatTimelineGet(nullptr, "1.0", &verdict), -1);
}

// The model by its key or by a key read as an expression; its firmware or
// "default".
TEST(DiskCompatDb, ModelAndFirmwareNodes)
{
    // The top-level key must be spelled exactly as it is here; the other spelling, tried at the
    // end of the test, is not found and gives 0.
    const auto db = Json(R"({"disk_compatbility_info": {
        "ZN-HAT5300-8T": {"SC61": {"compatibility_interval": [{"compatibility": "support"}]},
                          "default": {"compatibility_interval": [{"compatibility": "unverified"}]}},
        "^zn-sat5210-[0-9]+g$": {"default": {"compatibility_interval": [{"compatibility": "not_support"}]}},
        "OLD-DISK": {"X1": {"compatibility_interval": [{"compatibility": "support"}]}}}})");
    struct Case {
        const char *model, *firmware;
        int verdict;
    };
    // SC70 has no node of its own and falls back to "default". The capitalised ZN-SAT5210-480G
    // matches the lower-case expression, so that match ignores case. A model found nowhere gives
    // 2, but a known model with neither the firmware nor a default gives 0.
    for (const Case &c : {Case{"ZN-HAT5300-8T", "SC61", 1}, Case{"ZN-HAT5300-8T", "SC70", 2},
                          Case{"ZN-SAT5210-480G", "1", 3}, Case{"Other Disk", "1", 2}, Case{"OLD-DISK", "X2", 0}})
        EXPECT_EQ(zarn::disk::CompatVerdictFromDb(db.get(), "db", c.model, c.firmware, "42000.0"), c.verdict)
            << c.model << " " << c.firmware;
    const auto broken = Json(R"({"disk_compatibility_info": {}})");
    EXPECT_EQ(zarn::disk::CompatVerdictFromDb(broken.get(), "db", "ZN-HAT5300-8T", "SC61", "42000.0"), 0);
}

TEST(DiskCompatJson, StringAndArrayGetters)
{
    const auto obj = Json(R"({"name": "ZN", "list": [1, 2], "num": 7})");
    char buf[8];
    EXPECT_EQ(DiskCompatJsonStringGet(obj.get(), "name", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ZN");
    EXPECT_EQ(DiskCompatJsonStringGet(obj.get(), "missing", buf, sizeof buf), -1);
    // The size is signed, and a negative one is refused before a valid key can help.
    EXPECT_EQ(DiskCompatJsonStringGet(obj.get(), "name", buf, -1), -1);
    // The test does not free the list it receives; obj remains the owner of the tree.
    array_list *list = nullptr;
    EXPECT_EQ(DiskCompatJsonArrayGet(obj.get(), "list", &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(array_list_length(list), 2u);
    // A key that exists but holds a number is an error, not an empty list.
    EXPECT_EQ(DiskCompatJsonArrayGet(obj.get(), "num", &list), -1);
}

} // namespace
