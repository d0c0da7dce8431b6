// The service-configuration functions on the appliance's own paths, called
// inside the sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;

// The files here are the lowest layer: keys in the override directory replace theirs, and keys in
// the runtime directory replace both. In calls that take a type, 1 is the override file and 2 the
// runtime file.
constexpr const char *kBaseDir = "/usr/zarn/etc/zarnservice.d";
constexpr const char *kOverrideDir = "/usr/zarn/etc/zarnservice.override";
constexpr const char *kRuntimeDir = "/run/zarnservice/service";

// Each test gets its own appliance with only the base directory in it. Tests that need the other
// two make them, so a test can also check that one was not created.
class ServiceConfig : public ::testing::Test {
protected:
    ServiceConfig() { a_.MakeDir(kBaseDir); }
    void Base(const std::string &name, const std::string &json) const
    {
        a_.WriteFile(std::string(kBaseDir) + "/" + name + ".cfg", json);
    }
    Appliance a_;
};

// In the appliance: what a service function returned, the error record's
// code after it, and the list it filled, one item a line.
struct Got {
    int rc;
    int code;
    std::string items;
};

// Copies the items out, so the result outlives the list; the callers' owners free that list when
// they return.
std::string Lines(const SzList *list)
{
    std::string out;
    for (int i = 0; i < list->count; ++i) out += std::string(ZARNLIBCSzListGet(list, i)) + "\n";
    return out;
}

// Must run inside the appliance, as the library uses absolute paths. The record is cleared first
// so that the code belongs to this call. The braces evaluate from left to right, so the code is
// read before Lines calls into the library again.
Got Enumerate()
{
    ZARNLIBCErrorSet(0, nullptr, 0);
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(512));
    const int rc = ZARNServiceEnum(zarn::InOutParam(list));
    return {rc, ZARNLIBCErrorCodeGet(), rc == 0 ? Lines(list.get()) : ""};
}

// The selector info picks one list of the merged configuration: in these tests 0x1 gives the
// volumes, 0x2 the shares and 0x80 the custom list.
Got InfoGet(const char *service, int info)
{
    ZARNLIBCErrorSet(0, nullptr, 0);
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(512));
    const int rc = ZARNServiceCfgConfigInfoGet(service, info, zarn::InOutParam(list));
    return {rc, ZARNLIBCErrorCodeGet(), rc == 0 ? Lines(list.get()) : ""};
}

// Replaces the whole list that info selects. Empty items pass an empty list, which takes the key
// out of the runtime file instead of storing an empty array.
Got InfoSet(const char *service, int info, const std::vector<std::string> &items)
{
    ZARNLIBCErrorSet(0, nullptr, 0);
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(512));
    for (const auto &item : items) ZARNLIBCSzListPush(zarn::InOutParam(list), item.c_str());
    const int rc = ZARNServiceCfgConfigInfoSet(service, info, list.get());
    return {rc, ZARNLIBCErrorCodeGet(), ""};
}

// The path of a service's configuration file of one type; rc and "" when
// the name is refused.
Got ConfigPath(const char *service, int type)
{
    ZARNLIBCErrorSet(0, nullptr, 0);
    char path[4096];
    const int rc = ZARNServiceCfgConfigPathGet(static_cast<ServiceCfgType>(type), service, path, sizeof path);
    // The buffer is read only on success, since nothing here fills it when the name is refused.
    return {rc, ZARNLIBCErrorCodeGet(), rc == 0 ? path : ""};
}

// One test compares the base file with this text byte for byte, so the library must not even
// reformat it. The two custom items and the two resource kinds let the tests tell a replaced value
// from a merged one.
constexpr const char *kPackage = R"({
  "auto_start": "yes", "is_package": "yes",
  "required_resource": { "volume": [ "volume1" ], "share": [ "web" ] },
  "init_job_map": { "upstart": [ "pkg-webstation" ] },
  "custom": [ "nxm-upgrade", "keep" ]
})";

TEST_F(ServiceConfig, EnumerationListsValidServicesAndMovesInvalidOnesAside)
{
    Base("webstation", kPackage);
    Base("ldap", R"({ "auto_start": "no", "init_job_map": { "upstart": [ "ldap" ] } })");
    // Valid JSON, but its job map has "sysv" and no "upstart", the key that the log then reports
    // as missing.
    Base("broken", R"({ "auto_start": "yes", "init_job_map": { "sysv": [ "x" ] } })");
    InAppliance(a_, [] {
        const Got g = Enumerate();
        ASSERT_EQ(g.rc, 0) << std::hex << g.code;
        // Both orders pass, so the test does not rely on the order of enumeration.
        EXPECT_TRUE(g.items == "webstation\nldap\n" || g.items == "ldap\nwebstation\n") << g.items;
    });
    EXPECT_FALSE(a_.Exists(std::string(kBaseDir) + "/broken.cfg"));
    EXPECT_TRUE(a_.Exists(std::string(kBaseDir) + "/error/broken.cfg"));
    EXPECT_TRUE(a_.SyslogHas("required key [upstart] not exist"));
    EXPECT_TRUE(a_.SyslogHas("/usr/zarn/etc/zarnservice.d/broken.cfg] CheckFromat failed"));
}

// Each file says something different about auto_start: yes in the base, no in the override, yes at
// runtime. The service counts as enabled, so the last file wins.
TEST_F(ServiceConfig, ReadersSeeTheThreeFilesMerged)
{
    Base("webstation", kPackage);
    a_.MakeDir(kOverrideDir);
    a_.WriteFile(std::string(kOverrideDir) + "/webstation.cfg",
                 R"({ "auto_start": "no", "required_resource": { "volume": [ "volume2" ] } })");
    a_.MakeDir("/run/zarnservice");
    a_.MakeDir(kRuntimeDir);
    a_.WriteFile(std::string(kRuntimeDir) + "/webstation.cfg", R"({ "auto_start": "yes", "pause": "YES" })");

    InAppliance(a_, [] { EXPECT_EQ(InfoGet("webstation", 0x1).items, "volume2\n"); });
    InAppliance(a_, [] { EXPECT_EQ(InfoGet("webstation", 0x2).items, ""); }); // the override's object replaced it
    InAppliance(a_, [] {
        ServiceRunKey key{};
        ASSERT_EQ(ZARNServiceCfgServiceRunkeyGet("webstation", &key), 0);
        EXPECT_EQ(static_cast<int>(key), 3);
    });
    InAppliance(a_, [] { EXPECT_EQ(ZARNServiceIsEnabled("webstation"), 1); });
    // Only the base file has is_package, so a key that the upper files leave out still shows
    // through.
    InAppliance(a_, [] { EXPECT_EQ(ZARNServiceIsPackage("webstation"), 1); });
    InAppliance(a_, [] {
        // 0x3 is 0x1 and 0x2 together; a request for two lists at once is refused with code
        // 0x0d00.
        const Got two = InfoGet("webstation", 0x3);
        EXPECT_NE(two.rc, 0);
        EXPECT_EQ(two.code, 0x0d00);
    });
}

// Sets the list, then empties it. The first write must put only the changed key in the runtime
// file and leave the base and override alone; the second must let the base list show again.
TEST_F(ServiceConfig, CustomListIsRewrittenInTheRuntimeFile)
{
    Base("webstation", kPackage);
    InAppliance(a_, [] {
        const Got g = InfoSet("webstation", 0x80, {"keep"});
        ASSERT_EQ(g.rc, 0) << std::hex << g.code;
    });
    std::string runtime = std::string(kRuntimeDir) + "/webstation.cfg";
    EXPECT_EQ(a_.ReadFile(runtime), "{\n  \"custom\":[\n    \"keep\"\n  ]\n}");
    struct stat st;
    ASSERT_EQ(::stat(a_.Path(runtime).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, including set-id and sticky, so
    // an extra one of those would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    InAppliance(a_, [] { EXPECT_EQ(InfoGet("webstation", 0x80).items, "keep\n"); });
    InAppliance(a_, [] { EXPECT_TRUE(zarn::UniqueJson(ZARNServiceCfgRootObjectGet("webstation"))); });
    EXPECT_EQ(a_.Sh(std::string("ls -A ") + kRuntimeDir).out, "webstation.cfg\n"); // no temporary file
    EXPECT_FALSE(a_.Exists(std::string(kOverrideDir) + "/webstation.cfg"));
    EXPECT_EQ(a_.ReadFile(std::string(kBaseDir) + "/webstation.cfg"), kPackage);

    // An empty array left in the file would hide the base list. With the key gone, the next read
    // returns both base items.
    InAppliance(a_, [] { ASSERT_EQ(InfoSet("webstation", 0x80, {}).rc, 0); });
    EXPECT_EQ(a_.ReadFile(runtime), "{\n}");
    InAppliance(a_, [] { EXPECT_EQ(InfoGet("webstation", 0x80).items, "nxm-upgrade\nkeep\n"); });
}

// The override is well-formed JSON but an array, not an object. The first read returns nothing and
// removes the file, so the later check sees the base file's "yes".
TEST_F(ServiceConfig, CorruptOverrideIsRemovedOnFirstRead)
{
    Base("ldap", R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap" ] } })");
    a_.MakeDir(kOverrideDir);
    std::string over = std::string(kOverrideDir) + "/ldap.cfg";
    a_.WriteFile(over, R"([ "auto_start", "no" ])");
    InAppliance(a_, [] {
        EXPECT_FALSE(zarn::UniqueJson(ZARNServiceCfgTypeObjectGet("ldap", static_cast<ServiceCfgType>(1))));
    });
    EXPECT_FALSE(a_.Exists(over));
    EXPECT_TRUE(a_.SyslogHas("Incorrect object format on service [ldap] type [1] config, remove file "
                             "[/usr/zarn/etc/zarnservice.override/ldap.cfg]"));
    InAppliance(a_, [] { EXPECT_EQ(ZARNServiceIsEnabled("ldap"), 1); });
}

// From /run/zarnservice/service, three ".." reach the root and a fourth stays there, so the first
// name would lead to /etc/victim.cfg. The name "a/b" stays below the directory and is refused all
// the same.
TEST_F(ServiceConfig, NamesThatLeaveTheServiceDirectoriesAreRefused)
{
    // With the parent in place, a runtime directory that is absent at the end means that the
    // refused calls did not create it.
    a_.MakeDir("/run/zarnservice");
    Base("ldap", R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap" ] } })");
    a_.WriteFile("/etc/victim.cfg", R"({ "custom": [ "x" ] })");
    for (const char *name : {"../../../../etc/victim", "..", ".", "a/b"}) {
        InAppliance(a_, [&] {
            const Got set = InfoSet(name, 0x80, {});
            EXPECT_NE(set.rc, 0) << name;
            EXPECT_EQ(set.code, 0x0d00) << name;
        });
        InAppliance(a_, [&] {
            const Got path = ConfigPath(name, 2);
            EXPECT_NE(path.rc, 0) << name;
            EXPECT_EQ(path.items, "") << name;
        });
    }
    EXPECT_EQ(a_.ReadFile("/etc/victim.cfg"), R"({ "custom": [ "x" ] })");
    EXPECT_FALSE(a_.Exists("/run/zarnservice/.cfg"));
    EXPECT_FALSE(a_.Exists(kRuntimeDir));
    // The counterpart: a plain name gets its path, so the refusals above come from the names and
    // not from the setup.
    InAppliance(a_, [] { EXPECT_EQ(ConfigPath("ldap", 2).items, "/run/zarnservice/service/ldap.cfg"); });
}

} // namespace
