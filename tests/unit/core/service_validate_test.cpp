/*
 * Tests the schema check for a service file and the enumeration built on it. The table-driven part
 * feeds one JSON text at a time to ZARNServiceCfgValidate and expects either success or a
 * bad-format error. The enumeration tests fill a base directory with good, bad and unrelated
 * entries, then check what is listed, what is moved to the error directory and what stays put.
 * CfgEnum yields full paths, while ServiceEnum yields bare service names.
 */
#include "service_fixture.h"

#include <sys/stat.h>

namespace {

using zarn::test::Items;
using zarn::test::kValidBase;
using zarn::test::ServiceTree;
using ListPtr = zarn::UniqueSzList;

struct SchemaCase {
    const char *name;
    const char *json;
    int rc;
};
// GoogleTest finds this through the argument's namespace and prints the case name on failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const SchemaCase &c, std::ostream *os) { *os << c.name; }

// Joins the directory fixture with the parameter, so each case runs on a tree set up by the
// fixture.
class ServiceSchema : public ServiceTree, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(ServiceSchema, ChecksTheFileAgainstTheSchema)
{
    const SchemaCase &c = GetParam();
    Put(SERVICE_CFG_TYPE_BASE, "svc", c.json);
    // A valid file must leave the error code at 0, which can only be seen if it is cleared
    // beforehand.
    ZARNLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(ZARNServiceCfgValidate(FilePath(SERVICE_CFG_TYPE_BASE, "svc").c_str()), c.rc);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.rc == 0 ? 0 : ZARN_E_BAD_FORMAT);
}

// auto_start and init_job_map with a non-empty upstart array are required. The other known keys
// may be left out, but once present they must have the right form: an empty request_service array
// fails, and so does a null display_name, which does not count as absent. Unknown keys are
// ignored. The lambda turns the case name into the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceSchema,
    ::testing::Values(
        SchemaCase{"Minimal", kValidBase, 0},
        SchemaCase{"NoRequiredResourcePasses", R"({"auto_start":"no","init_job_map":{"upstart":["j"]}})", 0},
        SchemaCase{"UnknownKeysAllowed",
                   R"({"auto_start":"no","is_package":"yes","x":1,"init_job_map":{"upstart":["j"]}})", 0},
        SchemaCase{"FullFile", R"({"service_name":"s","auto_start":"yes","display_name":"S",
            "required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},
            "init_job_map":{"upstart":["j"],"sysv":["i"]},"required_zarnservice":["a"],
            "conflict_zarnservice":["b"],"firewall_section_map":["f"],"request_service":["r"],
            "status_hook":"h","start_hook":"h","stop_hook":"h","restart_hook":"h","reload_hook":"h",
            "skip_bootup_check":"yes","set_start_on_bootup":"yes","set_stop_on_bootup":"no",
            "user_controllable":"yes","support_one_click_enable":"no"})", 0},
        SchemaCase{"MissingAutoStart", R"({"init_job_map":{"upstart":["j"]}})", -1},
        SchemaCase{"AutoStartNotString", R"({"auto_start":true,"init_job_map":{"upstart":["j"]}})", -1},
        SchemaCase{"MissingInitJobMap", R"({"auto_start":"yes"})", -1},
        SchemaCase{"InitJobMapNotObject", R"({"auto_start":"yes","init_job_map":["j"]})", -1},
        SchemaCase{"UpstartMissing", R"({"auto_start":"yes","init_job_map":{"sysv":["i"]}})", -1},
        SchemaCase{"UpstartEmpty", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1},
        SchemaCase{"UpstartNotArray", R"({"auto_start":"yes","init_job_map":{"upstart":"j"}})", -1},
        SchemaCase{"RequiredResourceNotObject",
                   R"({"auto_start":"yes","required_resource":[],"init_job_map":{"upstart":["j"]}})", -1},
        SchemaCase{"OptionalArrayEmpty",
                   R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"request_service":[]})", -1},
        SchemaCase{"OptionalKeyNull",
                   R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"display_name":null})", -1},
        SchemaCase{"TopLevelArray", R"([{"auto_start":"yes"}])", -1},
        SchemaCase{"NotJson", "auto_start=yes", -1},
        SchemaCase{"Empty", "", -1}),
    [](const auto &info) { return std::string(info.param.name); });

class ServiceValidate : public ServiceTree {};

TEST_F(ServiceValidate, MissingFileAndNullPath)
{
    EXPECT_EQ(ZARNServiceCfgValidate(FilePath(0, "absent").c_str()), -1);
    // A missing file has its own code, so callers can tell it from a file that is there but
    // malformed.
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_EXIST);
    EXPECT_EQ(ZARNServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

class ServiceEnumTree : public ServiceTree {};

TEST_F(ServiceEnumTree, InvalidBaseFilesMoveToTheErrorDirectory)
{
    Put(SERVICE_CFG_TYPE_BASE, "good", kValidBase);
    Put(SERVICE_CFG_TYPE_BASE, "bad", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})");
    Put(SERVICE_CFG_TYPE_BASE, "junk", "not json at all");
    zarn::test::WriteFile(base_dir_ + "/readme.txt", "ignored");
    // The name has three characters, fewer than the four of the suffix, so a comparison counted
    // back from its end must check the length first.
    zarn::test::WriteFile(base_dir_ + "/cfg", "too short to end in .cfg");
    // A directory is neither listed nor moved, even with a matching name.
    std::filesystem::create_directories(base_dir_ + "/dir.cfg");

    ListPtr list(ZARNLIBCSzListAlloc(512));
    // CfgEnum takes the address of the list pointer and may replace the list. Ownership therefore
    // leaves the smart pointer before the call and returns after it; otherwise the smart pointer
    // could free a stale address.
    SzList *raw = list.release();
    ASSERT_EQ(zarn::svc::CfgEnum(layout_, &raw), 0);
    list.reset(raw);
    EXPECT_EQ(Items(list.get()), std::vector<std::string>{base_dir_ + "/good.cfg"});
    EXPECT_EQ(Names(error_dir_), (std::vector<std::string>{"bad.cfg", "junk.cfg"}));
    // The error directory lies inside the base directory and is itself no candidate.
    EXPECT_EQ(Names(base_dir_), (std::vector<std::string>{"cfg", "dir.cfg", "error", "good.cfg", "readme.txt"}));
    struct stat st;
    ASSERT_EQ(::stat(error_dir_.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ServiceEnumTree, ErrorDirectoryAlreadyThereStillTakesTheFile)
{
    // The directory exists before the call, so finding it there must not stop the move.
    std::filesystem::create_directories(error_dir_);
    Put(SERVICE_CFG_TYPE_BASE, "bad", R"({"auto_start":"yes"})");
    ListPtr list(ZARNLIBCSzListAlloc(512));
    SzList *raw = list.release();
    // Finding only invalid files is still a success; the list just stays empty.
    ASSERT_EQ(zarn::svc::CfgEnum(layout_, &raw), 0);
    list.reset(raw);
    EXPECT_TRUE(Items(list.get()).empty());
    EXPECT_EQ(Names(error_dir_), std::vector<std::string>{"bad.cfg"});
}

TEST_F(ServiceEnumTree, ServiceNamesAreTheValidFilesWithoutSuffix)
{
    Put(SERVICE_CFG_TYPE_BASE, "alpha", kValidBase);
    // Only the final ".cfg" is cut off: "beta.d.cfg" gives "beta.d".
    Put(SERVICE_CFG_TYPE_BASE, "beta.d", kValidBase);
    Put(SERVICE_CFG_TYPE_BASE, "gamma", "[]");
    ListPtr list(ZARNLIBCSzListAlloc(512));
    SzList *raw = list.release();
    ASSERT_EQ(zarn::svc::ServiceEnum(layout_, &raw), 0);
    list.reset(raw);
    auto names = Items(list.get());
    // Directory order is not defined, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta.d"}));
}

TEST_F(ServiceEnumTree, MissingDirectoryOrListFails)
{
    std::filesystem::remove_all(base_dir_);
    ListPtr list(ZARNLIBCSzListAlloc(512));
    SzList *raw = list.release();
    EXPECT_EQ(zarn::svc::ServiceEnum(layout_, &raw), -1);
    // The list still belongs to the caller after a failure and has to be freed.
    list.reset(raw);
    EXPECT_EQ(zarn::svc::CfgEnum(layout_, nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNServiceEnum(nullptr), -1);
}

} // namespace
