/*
 * Checks how one service's settings are put together from up to three JSON files. Each test writes
 * the layers it needs through the fixture, calls RootObjectGet for the merged object or
 * TypeObjectGet for a single layer, and compares the result through json-c or as text. Runtime
 * beats override and override beats base, but only member by member at the top level. Some tests
 * look at the directory afterwards as well, because reading a layer can delete its file.
 */
#include "service_fixture.h"

namespace {

using zarn::test::kValidBase;
using zarn::test::ServiceTree;
using zarn::test::Text;
using JsonPtr = zarn::UniqueJson;

class ServiceMerge : public ServiceTree {};

// required_resource has two members, so an override that names only one of them shows whether the
// merge goes deeper than the top level.
constexpr const char *kBase = R"({
  "auto_start": "yes",
  "display_name": "Base",
  "required_resource": { "volume": [ "vol-a" ], "share": [ "share-a" ] },
  "init_job_map": { "upstart": [ "job-a" ], "sysv": [ "init-a" ] }
})";

TEST_F(ServiceMerge, OverrideAndRuntimeReplaceTopLevelMembersWhole)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web",
        R"({ "display_name": "Override", "required_resource": { "volume": [ "vol-b" ] },
             "auto_start": "no" })");
    Put(SERVICE_CFG_TYPE_RUNTIME, "web", R"({ "auto_start": "yes", "custom": [ "nxm-upgrade" ] })");

    JsonPtr root(zarn::svc::RootObjectGet(layout_, "web"));
    ASSERT_TRUE(root);
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "display_name", &v));
    EXPECT_STREQ(json_object_get_string(v), "Override");
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "auto_start", &v));
    EXPECT_STREQ(json_object_get_string(v), "yes"); // runtime over override
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "required_resource", &v));
    EXPECT_EQ(Text(v), R"({"volume":["vol-b"]})"); // the base's "share" is gone with it
    // Neither upper file names init_job_map, so the base's value has to come through unchanged.
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "init_job_map", &v));
    EXPECT_EQ(Text(v), R"({"upstart":["job-a"],"sysv":["init-a"]})");
    // A member that exists in one upper file alone is added to the result.
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "custom", &v));
    EXPECT_EQ(Text(v), R"(["nxm-upgrade"])");
}

TEST_F(ServiceMerge, MergedMembersOutliveTheUpperFiles)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web", R"({ "required_resource": { "volume": [ "vol-b" ] } })");
    // Held as a raw pointer because the result of the final json_object_put is itself under test.
    json_object *root = zarn::svc::RootObjectGet(layout_, "web");
    ASSERT_NE(root, nullptr);
    json_object *rr = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(root, "required_resource", &rr));
    // The merged object owns what it holds: the override object is gone by
    // now, and changing and releasing the member frees it exactly once.
    json_object_object_add(rr, "share", json_object_new_array());
    EXPECT_EQ(Text(rr), R"({"volume":["vol-b"],"share":[]})");
    // json_object_put returns 1 only when it drops the last reference and frees the object; a
    // reference left over from the merge would give 0.
    EXPECT_EQ(json_object_put(root), 1);
}

TEST_F(ServiceMerge, MissingUpperFilesGiveTheBase)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kValidBase);
    JsonPtr root(zarn::svc::RootObjectGet(layout_, "web"));
    ASSERT_TRUE(root);
    EXPECT_EQ(Text(root.get()), R"({"auto_start":"yes","init_job_map":{"upstart":["svc-job"]}})");
}

TEST_F(ServiceMerge, UnparsableOverrideCountsAsEmpty)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kValidBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web", "{ not json");
    JsonPtr root(zarn::svc::RootObjectGet(layout_, "web"));
    ASSERT_TRUE(root);
    // The broken layer adds nothing, so the base stands alone. Unlike a file with valid JSON of
    // the wrong type, an unparsable one is not deleted.
    EXPECT_EQ(Text(root.get()), R"({"auto_start":"yes","init_job_map":{"upstart":["svc-job"]}})");
    EXPECT_TRUE(Has(SERVICE_CFG_TYPE_OVERRIDE, "web")); // left for the next write to replace
}

TEST_F(ServiceMerge, OverrideHoldingAnArrayIsRemovedOnFirstRead)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kValidBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web", R"([ "auto_start", "no" ])");
    // Null means the layer was rejected. Callers have to keep that apart from the empty object an
    // absent file gives.
    EXPECT_EQ(zarn::svc::TypeObjectGet(layout_, "web", SERVICE_CFG_TYPE_OVERRIDE), nullptr);
    EXPECT_FALSE(Has(SERVICE_CFG_TYPE_OVERRIDE, "web"));
    // The next read sees the file as absent: an empty object.
    JsonPtr again(zarn::svc::TypeObjectGet(layout_, "web", SERVICE_CFG_TYPE_OVERRIDE));
    ASSERT_TRUE(again);
    EXPECT_EQ(Text(again.get()), "{}");
}

TEST_F(ServiceMerge, MergeSkipsACorruptRuntimeFileAndRemovesIt)
{
    Put(SERVICE_CFG_TYPE_BASE, "web", kValidBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web", R"({ "auto_start": "no" })");
    // A bare string is valid JSON but not an object. Only this layer is dropped; the merge goes on
    // with the other two, so the override's "no" still wins over the base's "yes".
    Put(SERVICE_CFG_TYPE_RUNTIME, "web", R"("yes")");
    JsonPtr root(zarn::svc::RootObjectGet(layout_, "web"));
    ASSERT_TRUE(root);
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "auto_start", &v));
    EXPECT_STREQ(json_object_get_string(v), "no");
    EXPECT_FALSE(Has(SERVICE_CFG_TYPE_RUNTIME, "web"));
}

TEST_F(ServiceMerge, BaseFileMissingOrInvalidGivesNull)
{
    Put(SERVICE_CFG_TYPE_OVERRIDE, "web", R"({ "auto_start": "no" })");
    // A good override cannot stand in for the base: without a base file there is no service to
    // merge onto.
    EXPECT_EQ(zarn::svc::RootObjectGet(layout_, "web"), nullptr);
    Put(SERVICE_CFG_TYPE_BASE, "web", R"({ "auto_start": "yes" })"); // no init_job_map
    EXPECT_EQ(zarn::svc::RootObjectGet(layout_, "web"), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_FORMAT);
    EXPECT_TRUE(Has(SERVICE_CFG_TYPE_BASE, "web")); // only the enumeration moves it aside
}

TEST_F(ServiceMerge, NullServiceIsRefused)
{
    EXPECT_EQ(zarn::svc::RootObjectGet(layout_, nullptr), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(zarn::svc::TypeObjectGet(layout_, nullptr, SERVICE_CFG_TYPE_BASE), nullptr);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

} // namespace
