/*
 * Tests reading and writing the list items of a service's configuration, and the writer that
 * stores a JSON object as a file. Each test builds its own temporary tree, puts JSON into the
 * base, override or runtime file, calls the service functions with that layout and then checks the
 * returned list or the stored text. Reads see the files merged, whereas a set changes just one of
 * them: runtime for the custom list, override for the other items tried here. Error codes are read
 * right after the failing call.
 */
#include "service_fixture.h"

#include <sys/stat.h>

namespace {

using zarn::test::Items;
using zarn::test::ServiceTree;
using zarn::test::Text;
using JsonPtr = zarn::UniqueJson;
using ListPtr = zarn::UniqueSzList;
using Strings = std::vector<std::string>;

// The repeated "v1" and the number 7 are deliberate: the expected lists depend on the first being
// dropped as a duplicate and the second being skipped.
constexpr const char *kBase = R"({
  "auto_start": "yes",
  "required_resource": { "volume": [ "v1", "v2", "v1" ], "share": [ "s1", 7, "s2" ] },
  "init_job_map": { "upstart": [ "u1" ], "sysv": [ "i1" ] },
  "required_zarnservice": [ "r1" ],
  "conflict_zarnservice": [ "c1" ],
  "firewall_section_map": [ "f1" ],
  "request_service": [ "q1" ],
  "custom": [ "nxm-upgrade", "other" ]
})";

class ServiceInfo : public ServiceTree {
protected:
    // The getter takes the address of the list pointer and may change it, so ownership is released
    // before the call and taken back from raw afterwards, also when the call fails.
    Strings Get(int info, int expect_rc = 0)
    {
        ListPtr list(ZARNLIBCSzListAlloc(512));
        SzList *raw = list.release();
        EXPECT_EQ(zarn::svc::ConfigInfoGet(layout_, "pkg", info, &raw), expect_rc) << "info " << info;
        list.reset(raw);
        return Items(list.get());
    }
    // With null_list the items are ignored and a null pointer is passed. The list built here is
    // owned again before the call, so it is freed either way.
    int Set(int info, const Strings &items, bool null_list = false)
    {
        ListPtr list(ZARNLIBCSzListAlloc(512));
        SzList *raw = list.release();
        for (auto &s : items) ZARNLIBCSzListPush(&raw, s.c_str());
        list.reset(raw);
        return zarn::svc::ConfigInfoSet(layout_, "pkg", info, null_list ? nullptr : list.get());
    }
};

TEST_F(ServiceInfo, EachBitReadsItsItem)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    const std::pair<int, Strings> cases[] = {
        {0x1, {"v1", "v2"}}, // duplicates once
        {0x2, {"s1", "s2"}}, // non-strings skipped
        {0x4, {"u1"}},       {0x8, {"i1"}},   {0x10, {"r1"}}, {0x20, {"c1"}},
        {0x40, {"f1"}},      {0x80, {"nxm-upgrade", "other"}}, {0x100, {"q1"}},
    };
    for (auto &[info, want] : cases) EXPECT_EQ(Get(info), want) << "info " << info;
}

TEST_F(ServiceInfo, TwoBitsOrUnknownBitsAreRefused)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    // These are two valid bits together, no bit, the bit just above the highest known one (0x100),
    // and every bit set.
    for (int info : {0x3, 0, 0x200, -1}) {
        EXPECT_TRUE(Get(info, -1).empty());
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    }
}

TEST_F(ServiceInfo, MissingParentAddsNothingAndWrongParentFails)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", zarn::test::kValidBase);
    EXPECT_TRUE(Get(0x1).empty());
    // The base has no required_resource, which counts as empty. Here the merged value is a string
    // where an object is needed, and that is an error.
    Put(SERVICE_CFG_TYPE_OVERRIDE, "pkg", R"({ "required_resource": "v1" })");
    Get(0x1, -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_FORMAT);
}

TEST_F(ServiceInfo, GetAddsToWhatTheListHolds)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    ListPtr list(ZARNLIBCSzListAlloc(512));
    SzList *raw = list.release();
    ZARNLIBCSzListPush(&raw, "v2");
    ZARNLIBCSzListPush(&raw, "x");
    EXPECT_EQ(zarn::svc::ConfigInfoGet(layout_, "pkg", 0x1, &raw), 0);
    list.reset(raw);
    // The base offers v1, v2, v1. The list already holds v2, so v1 alone is appended, once, and
    // the earlier entries keep their places.
    EXPECT_EQ(Items(list.get()), (Strings{"v2", "x", "v1"}));
}

TEST_F(ServiceInfo, CustomGoesToTheRuntimeFileWhichIsCreated)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    ASSERT_FALSE(std::filesystem::exists(tmp_.path() + "/run"));
    ASSERT_EQ(Set(0x80, {"a", "b"}), 0);
    JsonPtr runtime(json_object_from_file(FilePath(SERVICE_CFG_TYPE_RUNTIME, "pkg").c_str()));
    EXPECT_EQ(Text(runtime.get()), R"({"custom":["a","b"]})");
    EXPECT_EQ(Get(0x80), (Strings{"a", "b"}));
    EXPECT_FALSE(Has(SERVICE_CFG_TYPE_OVERRIDE, "pkg"));
}

TEST_F(ServiceInfo, EmptyOrNullListRemovesTheItem)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    // The "keep" member shows that a removal takes out its own key and leaves the rest of the
    // file.
    Put(SERVICE_CFG_TYPE_RUNTIME, "pkg", R"({ "custom": [ "nxm-upgrade" ], "keep": "me" })");
    ASSERT_EQ(Set(0x80, {}), 0);
    JsonPtr runtime(json_object_from_file(FilePath(SERVICE_CFG_TYPE_RUNTIME, "pkg").c_str()));
    EXPECT_EQ(Text(runtime.get()), R"({"keep":"me"})");
    // The base's list shows again once the runtime file no longer covers it.
    EXPECT_EQ(Get(0x80), (Strings{"nxm-upgrade", "other"}));

    Put(SERVICE_CFG_TYPE_OVERRIDE, "pkg", R"({ "request_service": [ "q9" ] })");
    ASSERT_EQ(Set(0x100, {}, true), 0);
    // Removing the last member leaves a file with an empty object; the file itself stays.
    EXPECT_EQ(Read(SERVICE_CFG_TYPE_OVERRIDE, "pkg"), "{\n}");
}

TEST_F(ServiceInfo, ItemUnderAParentGetsItsObjectInTheOverride)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    Put(SERVICE_CFG_TYPE_OVERRIDE, "pkg", R"({ "init_job_map": "broken", "display_name": "D" })");
    ASSERT_EQ(Set(0x8, {"i2"}), 0);
    JsonPtr over(json_object_from_file(FilePath(SERVICE_CFG_TYPE_OVERRIDE, "pkg").c_str()));
    // The text comparison also fixes key order. The string under init_job_map gives way to a new
    // object, which lands after display_name.
    EXPECT_EQ(Text(over.get()), R"({"display_name":"D","init_job_map":{"sysv":["i2"]}})");
    ASSERT_EQ(Set(0x1, {"v9"}), 0);
    over.reset(json_object_from_file(FilePath(SERVICE_CFG_TYPE_OVERRIDE, "pkg").c_str()));
    EXPECT_EQ(Text(over.get()),
              R"({"display_name":"D","init_job_map":{"sysv":["i2"]},"required_resource":{"volume":["v9"]}})");
    // Merged, the override's objects replace the base's whole.
    EXPECT_EQ(Get(0x1), Strings{"v9"});
    // The base still lists s1 and s2, but the override's required_resource holds volume alone, so
    // no share is left.
    EXPECT_TRUE(Get(0x2).empty());
    EXPECT_TRUE(Get(0x4).empty());
}

TEST_F(ServiceInfo, SetRefusesUnknownBitsAndBadNames)
{
    Put(SERVICE_CFG_TYPE_BASE, "pkg", kBase);
    EXPECT_EQ(Set(0x3, {"x"}), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    // A null list would normally mean removal, so the refusal here comes from the name.
    EXPECT_EQ(zarn::svc::ConfigInfoSet(layout_, "../pkg", 0x80, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/run"));
}

class ServiceWrite : public ServiceTree {};

TEST_F(ServiceWrite, WritesPrettyJsonWithMode0644AndNoLeftovers)
{
    std::string path = tmp_.path() + "/a/b/svc.cfg";
    JsonPtr obj(json_tokener_parse(R"({"auto_start":"no"})"));
    // A umask of 077 would cut 0644 to 0600 and 0755 to 0700, so the exact modes below show that
    // it has no effect on the result. It is process-wide, hence it is restored before an assertion
    // can leave the test.
    mode_t old = ::umask(077);
    int rc = ZARNServiceCfgRootObjectSet(path.c_str(), obj.get());
    ::umask(old);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(zarn::test::ReadFile(path), "{\n  \"auto_start\":\"no\"\n}");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((tmp_.path() + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Names(tmp_.path() + "/a/b"), Strings{"svc.cfg"});
}

TEST_F(ServiceWrite, ReplacesAnExistingFile)
{
    std::string path = tmp_.path() + "/svc.cfg";
    zarn::test::WriteFile(path, "old");
    ::chmod(path.c_str(), 0600);
    JsonPtr obj(json_tokener_parse(R"({"x":"y"})"));
    ASSERT_EQ(ZARNServiceCfgRootObjectSet(path.c_str(), obj.get()), 0);
    EXPECT_EQ(zarn::test::ReadFile(path), "{\n  \"x\":\"y\"\n}");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The old file's 0600 is not carried over to its replacement.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServiceWrite, FailedRenameLeavesNoTemporaryFile)
{
    std::string path = tmp_.path() + "/d/svc.cfg";
    // A file cannot be renamed over a directory, so the write gets as far as its last step and
    // must then clean up.
    std::filesystem::create_directories(path + "/inside"); // a directory where the file should be
    JsonPtr obj(json_tokener_parse("{}"));
    EXPECT_EQ(ZARNServiceCfgRootObjectSet(path.c_str(), obj.get()), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_RENAME);
    EXPECT_EQ(Names(tmp_.path() + "/d"), Strings{"svc.cfg"});
}

TEST_F(ServiceWrite, BadArgumentsAndTooLongPaths)
{
    JsonPtr obj(json_tokener_parse("{}"));
    EXPECT_EQ(ZARNServiceCfgRootObjectSet(nullptr, obj.get()), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNServiceCfgRootObjectSet("/tmp/x.cfg", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNServiceCfgRootObjectSet("relative.cfg", obj.get()), -1);
    // With ".cfg" this makes a file name of 204 bytes, within the usual limit of 255. The
    // 4100-byte name below exceeds even Linux's 4096-byte path limit and is refused with its own
    // error code.
    std::string name(200, 'n');
    EXPECT_EQ(zarn::svc::TypeObjectSet(layout_, name.c_str(), obj.get(), SERVICE_CFG_TYPE_RUNTIME), 0);
    std::string huge(4100, 'n');
    EXPECT_EQ(zarn::svc::TypeObjectSet(layout_, huge.c_str(), obj.get(), SERVICE_CFG_TYPE_RUNTIME), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BUFFER_SMALL);
}

} // namespace
