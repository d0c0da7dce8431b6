#include "service_fixture.h"

namespace {

using zarn::test::kValidBase;
using zarn::test::ServiceTree;

struct SchemaCase {
    const char *name;
    const char *json;
    int rc;
};
void PrintTo(const SchemaCase &c, std::ostream *os) { *os << c.name; }

class ServiceSchema : public ServiceTree, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(ServiceSchema, ChecksTheFileAgainstTheSchema)
{
    const SchemaCase &c = GetParam();
    Put(SERVICE_CFG_TYPE_BASE, "svc", c.json);
    ZARNLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(ZARNServiceCfgValidate(FilePath(SERVICE_CFG_TYPE_BASE, "svc").c_str()), c.rc);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), c.rc == 0 ? 0 : ZARN_E_BAD_FORMAT);
}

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
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_NOT_EXIST);
    EXPECT_EQ(ZARNServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

} // namespace
