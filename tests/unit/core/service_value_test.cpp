/*
 * Tests the readers that turn a service's merged settings into single answers: its run key,
 * whether it is enabled, one string value, and whether it is a package. The run-key table puts its
 * variations in an override above a fixed base; the other tests write the base alone or no file at
 * all. The yes/no readers return 0 on failure too, so only the error code can tell a refusal from
 * a plain no.
 */
#include "service_fixture.h"

#include <cstring>

namespace {

using zarn::test::ServiceTree;

// On failure only rc and enabled are checked, so key is just a filler in those rows.
struct RunKeyCase {
    const char *name;
    const char *members; // top-level members besides init_job_map
    int rc;
    int key;
    int enabled;
};
void PrintTo(const RunKeyCase &c, std::ostream *os) { *os << c.name; }

class ServiceRunKeyTable : public ServiceTree, public ::testing::WithParamInterface<RunKeyCase> {};

TEST_P(ServiceRunKeyTable, ReadsAutoStartAndPause)
{
    const RunKeyCase &c = GetParam();
    // The base says "yes", so a row that leaves auto_start out, such as PauseNotString, still
    // starts from an enabled service.
    Put(SERVICE_CFG_TYPE_BASE, "svc",
        std::string("{ \"init_job_map\": { \"upstart\": [ \"j\" ] }, \"auto_start\": \"yes\" }"));
    Put(SERVICE_CFG_TYPE_OVERRIDE, "svc", std::string("{ ") + c.members + " }");
    // No row expects 0, so a call that reports success without storing a key is caught.
    ServiceRunKey key = static_cast<ServiceRunKey>(0);
    EXPECT_EQ(zarn::svc::ServiceRunkeyGet(layout_, "svc", &key), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(key, c.key);
    }
    EXPECT_EQ(zarn::svc::IsEnabled(layout_, "svc"), c.enabled);
}

// Letter case does not matter. "yes" gives 1, "no" gives 2 and "pause" gives 3. A pause of "yes"
// turns 1 into 3 but leaves 2 alone, so "no" with pause "yes" stays 2. Keys 1 and 3 count as
// enabled; 2 and every failure do not. "nooooo" must not pass for "no", and a pause that is not a
// string fails the whole read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRunKeyTable,
    ::testing::Values(RunKeyCase{"Yes", R"("auto_start": "yes")", 0, 1, 1},
                      RunKeyCase{"YesPausedMixedCase", R"("auto_start": "YES", "pause": "yEs")", 0, 3, 1},
                      RunKeyCase{"YesPauseNo", R"("auto_start": "Yes", "pause": "no")", 0, 1, 1},
                      RunKeyCase{"No", R"("auto_start": "no", "pause": "yes")", 0, 2, 0},
                      RunKeyCase{"Pause", R"("auto_start": "PAUSE")", 0, 3, 1},
                      RunKeyCase{"Enabled", R"("auto_start": "enabled")", -1, 0, 0},
                      RunKeyCase{"LongValueCut", R"("auto_start": "nooooo")", -1, 0, 0},
                      RunKeyCase{"PauseNotString", R"("pause": 1)", -1, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

class ServiceValues : public ServiceTree {};

TEST_F(ServiceValues, EnabledNeedsAReadableRunKey)
{
    EXPECT_EQ(zarn::svc::IsEnabled(layout_, "absent"), 0);
    EXPECT_EQ(zarn::svc::IsEnabled(layout_, nullptr), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    ServiceRunKey key;
    EXPECT_EQ(zarn::svc::ServiceRunkeyGet(layout_, "absent", &key), -1);
    EXPECT_EQ(zarn::svc::ServiceRunkeyGet(layout_, "absent", nullptr), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

TEST_F(ServiceValues, StringValueFoundMissingWrongTypeAndCut)
{
    Put(SERVICE_CFG_TYPE_BASE, "svc", R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "j" ] },
        "display_name": "Directory Server", "n": 5 })");
    char buf[8];
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", "display_name", buf, sizeof buf), 1);
    // Eight bytes hold seven characters and the terminator. The return value is still 1, so it
    // does not tell the caller that the text was cut.
    EXPECT_STREQ(buf, "Directo");
    // An absent member gives 0, which is not an error; -1 is kept for real failures.
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", "missing", buf, sizeof buf), 0);
    // json_object_get_string would turn the number into text, so the type has to be checked before
    // it is called.
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", "n", buf, sizeof buf), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_FORMAT);
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", "init_job_map", buf, sizeof buf), -1);
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", "display_name", buf, 0), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(zarn::svc::StringValueGet(layout_, "svc", nullptr, buf, sizeof buf), -1);
}

// Unlike auto_start, this value is case-sensitive, and the boolean true does not count.
TEST_F(ServiceValues, PackageOnlyWhenIsPackageIsExactlyYes)
{
    const std::pair<const char *, int> cases[] = {
        {R"("is_package": "yes")", 1}, {R"("is_package": "YES")", 0}, {R"("is_package": "no")", 0},
        {R"("is_package": true)", 0},  {R"("other": "yes")", 0},
    };
    for (auto &[member, want] : cases) {
        // Each pass rewrites the same file, so an answer remembered from the first pass would fail
        // the second.
        Put(SERVICE_CFG_TYPE_BASE, "svc",
            std::string(R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "j" ] }, )") + member + " }");
        EXPECT_EQ(zarn::svc::IsPackage(layout_, "svc"), want) << member;
    }
    EXPECT_EQ(zarn::svc::IsPackage(layout_, nullptr), 0);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
}

} // namespace
