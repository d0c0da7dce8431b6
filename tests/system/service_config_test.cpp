// The service-configuration functions on the appliance's own paths, called
// by a small program inside the sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::RunResult;

constexpr const char *kBaseDir = "/usr/zarn/etc/zarnservice.d";
constexpr const char *kOverrideDir = "/usr/zarn/etc/zarnservice.override";
constexpr const char *kRuntimeDir = "/run/zarnservice/service";
constexpr const char *kProbe = "/usr/local/bin/service_cfg_probe";

class ServiceConfig : public ::testing::Test {
protected:
    ServiceConfig()
    {
        a_.CopyIn(zarn::test::BuiltProgram("service_cfg_probe"), kProbe);
        a_.MakeDir(kBaseDir);
    }
    RunResult Probe(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        return a_.Run(argv);
    }
    void Base(const std::string &name, const std::string &json) const
    {
        a_.WriteFile(std::string(kBaseDir) + "/" + name + ".cfg", json);
    }
    Appliance a_;
};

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
    Base("broken", R"({ "auto_start": "yes", "init_job_map": { "sysv": [ "x" ] } })");
    RunResult r = Probe({"enum"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "webstation\nldap\n" || r.out == "ldap\nwebstation\n") << r.out;
    EXPECT_FALSE(a_.Exists(std::string(kBaseDir) + "/broken.cfg"));
    EXPECT_TRUE(a_.Exists(std::string(kBaseDir) + "/error/broken.cfg"));
    EXPECT_TRUE(a_.SyslogHas("required key [upstart] not exist"));
    EXPECT_TRUE(a_.SyslogHas("/usr/zarn/etc/zarnservice.d/broken.cfg] CheckFromat failed"));
}

TEST_F(ServiceConfig, ReadersSeeTheThreeFilesMerged)
{
    Base("webstation", kPackage);
    a_.MakeDir(kOverrideDir);
    a_.WriteFile(std::string(kOverrideDir) + "/webstation.cfg",
                 R"({ "auto_start": "no", "required_resource": { "volume": [ "volume2" ] } })");
    a_.MakeDir("/run/zarnservice");
    a_.MakeDir(kRuntimeDir);
    a_.WriteFile(std::string(kRuntimeDir) + "/webstation.cfg", R"({ "auto_start": "yes", "pause": "YES" })");

    EXPECT_EQ(Probe({"info-get", "webstation", "0x1"}).out, "volume2\n");
    EXPECT_EQ(Probe({"info-get", "webstation", "0x2"}).out, ""); // the override's object replaced it
    EXPECT_EQ(Probe({"runkey", "webstation"}).out, "3\n");
    EXPECT_EQ(Probe({"enabled", "webstation"}).out, "1\n");
    EXPECT_EQ(Probe({"package", "webstation"}).out, "1\n");
    RunResult two = Probe({"info-get", "webstation", "0x3"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "err=0x0d00\n");
}

TEST_F(ServiceConfig, CustomListIsRewrittenInTheRuntimeFile)
{
    Base("webstation", kPackage);
    RunResult r = Probe({"info-set", "webstation", "0x80", "keep"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string runtime = std::string(kRuntimeDir) + "/webstation.cfg";
    EXPECT_EQ(a_.ReadFile(runtime), "{\n  \"custom\":[\n    \"keep\"\n  ]\n}");
    struct stat st;
    ASSERT_EQ(::stat(a_.Path(runtime).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Probe({"info-get", "webstation", "0x80"}).out, "keep\n");
    EXPECT_EQ(Probe({"merged", "webstation"}).status, 0);
    EXPECT_EQ(a_.Sh(std::string("ls -A ") + kRuntimeDir).out, "webstation.cfg\n"); // no temporary file
    EXPECT_FALSE(a_.Exists(std::string(kOverrideDir) + "/webstation.cfg"));
    EXPECT_EQ(a_.ReadFile(std::string(kBaseDir) + "/webstation.cfg"), kPackage);

    ASSERT_EQ(Probe({"info-set", "webstation", "0x80"}).status, 0);
    EXPECT_EQ(a_.ReadFile(runtime), "{\n}");
    EXPECT_EQ(Probe({"info-get", "webstation", "0x80"}).out, "nxm-upgrade\nkeep\n");
}

TEST_F(ServiceConfig, CorruptOverrideIsRemovedOnFirstRead)
{
    Base("ldap", R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap" ] } })");
    a_.MakeDir(kOverrideDir);
    std::string over = std::string(kOverrideDir) + "/ldap.cfg";
    a_.WriteFile(over, R"([ "auto_start", "no" ])");
    RunResult r = Probe({"type", "ldap", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(a_.Exists(over));
    EXPECT_TRUE(a_.SyslogHas("Incorrect object format on service [ldap] type [1] config, remove file "
                             "[/usr/zarn/etc/zarnservice.override/ldap.cfg]"));
    EXPECT_EQ(Probe({"enabled", "ldap"}).out, "1\n");
}

TEST_F(ServiceConfig, NamesThatLeaveTheServiceDirectoriesAreRefused)
{
    a_.MakeDir("/run/zarnservice");
    Base("ldap", R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap" ] } })");
    a_.WriteFile("/etc/victim.cfg", R"({ "custom": [ "x" ] })");
    for (const char *name : {"../../../../etc/victim", "..", ".", "a/b"}) {
        RunResult set = Probe({"info-set", name, "0x80"});
        EXPECT_EQ(set.status, 1) << name;
        EXPECT_EQ(set.err, "err=0x0d00\n") << name;
        RunResult path = Probe({"path", name, "2"});
        EXPECT_EQ(path.status, 1) << name;
        EXPECT_EQ(path.out, "") << name;
    }
    EXPECT_EQ(a_.ReadFile("/etc/victim.cfg"), R"({ "custom": [ "x" ] })");
    EXPECT_FALSE(a_.Exists("/run/zarnservice/.cfg"));
    EXPECT_FALSE(a_.Exists(kRuntimeDir));
    EXPECT_EQ(Probe({"path", "ldap", "2"}).out, "/run/zarnservice/service/ldap.cfg\n");
}

} // namespace
