// updater -k: the version-gated hook tables on a simulated two-node cluster.
// The cluster stack's tools are stand-ins; the copy to the other node goes
// through a real rsync daemon on 127.0.0.1:874, in a network namespace of
// the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <string>

#include "support/child.h"
#include "support/private_network.h"
#include "support/rsync_daemon.h"
#include "support/tempdir.h"
#include "support/version_file.h"
#include "support/wait.h"
#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/in_appliance.h"
#include "updater_hook.h"
#include "updater_seams.h"
#include "zarn/ha.h"
#include "zarn/owners.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::ClusterBox;
using zarn::test::InAppliance;
using zarn::test::ReadFile;
using zarn::test::kClusterScenario;
using zarn::test::Must;
using zarn::test::PrivateLoopback;
using zarn::test::RsyncDaemon;
using zarn::test::RunHere;
using zarn::test::VersionFile;
using zarn::test::WaitUntil;

constexpr const char kUpdater[] = "/volume1/upd@te/updater";
constexpr const char kBuiltinTool[] = "/usr/zarn/zarnha/sbin/zarnha";
constexpr const char kBuiltinHandler[] = "/usr/zarn/zarnha/sbin/handle_ais.sh";
constexpr const char kPackageTool[] = "/var/packages/Twinfold/target/sbin/zarnha";
constexpr const char kPackageHandler[] = "/var/packages/Twinfold/target/sbin/handle_ais.sh";
constexpr const char kHandlerCopy[] = "/tmp/ha/handle_ais.sh";
// The other node's side of the rsync module "zarnha_root", and its daemon.
constexpr const char kRemoteRoot[] = "/srv/zarnha_remote";
constexpr const char kRsyncdConfig[] = "/etc/zarnha-rsyncd.conf";
constexpr int kRsyncdPort = 874;

class UpdateHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        cluster.Tool("zarnha", kBuiltinTool);
        cluster.Tool("handle_ais.sh", kBuiltinHandler);
        cluster.Tool("crm_node", "/usr/bin/crm_node");
        cluster.Tool("crm_node", "/bin/crm_node");
        cluster.Tool("crm", "/usr/bin/crm");
        for (const char *t : {"cibadmin", "crm_resource", "corosync-objctl"})
            cluster.Tool("cluster_tool", std::string("/usr/sbin/") + t);
        box.CopyIn(BuiltProgram("platform/zarnwebapi"), "/usr/zarn/bin/zarnwebapi");
        box.CopyIn(BuiltProgram("platform/zarnupgrade"), "/usr/zarn/sbin/zarnupgrade");
        box.CopyIn(BuiltProgram("platform/initctl"), "/sbin/initctl");
        cluster.Answer("zarnha", "status", "healthy\n");
        cluster.Answer("zarnha", "remote-name", "nodeB\n");
        cluster.Answer("zarnha", "remote-drbdip", "127.0.0.1\n");
        cluster.Answer("zarnha", "local-name", "nodeA\n");
        box.WriteFile("/tmp/ha/info_hd.remote", "remote disks\n");
        box.MakeDir("/var/lib/ha");
        // The other node: its rsync module and the password both sides know.
        box.MakeDir(kRemoteRoot);
        box.WriteFile(kRsyncdConfig, "port = " + std::to_string(kRsyncdPort) +
                                         "\naddress = 127.0.0.1\nuse chroot = no\n"
                                         "log file = /run/platform/rsyncd.log\n"
                                         "[zarnha_root]\n    path = " +
                                         kRemoteRoot +
                                         "\n    read only = no\n    uid = root\n    gid = root\n"
                                         "    auth users = root\n"
                                         "    secrets file = /etc/zarnha-rsyncd.secrets\n");
        box.WriteFile("/etc/zarnha-rsyncd.secrets", "root:confsync-pw\n", 0600);
        box.MakeDir("/usr/zarn/zarnha/etc/confsync");
        box.WriteFile("/usr/zarn/zarnha/etc/confsync/rsync.pw", "confsync-pw\n", 0600);
        box.MakeDir("/var/packages/Twinfold/etc/confsync");
        box.WriteFile("/var/packages/Twinfold/etc/confsync/rsync.pw", "confsync-pw\n", 0600);
    }
    // The cluster product as a package instead of built into the system.
    void AsPackage(std::string_view version = "1.0.0-0500")
    {
        box.WriteFile("/var/packages/Twinfold/INFO", "package=\"Twinfold\"\nversion=\"" + std::string(version) + "\"\n");
        cluster.Tool("zarnha", kPackageTool);
        cluster.Tool("handle_ais.sh", kPackageHandler);
        cluster.Tool("zarnha", "/usr/local/bin/zarnha");
        cluster.Tool("crm_node", "/usr/local/bin/crm_node");
    }
    int Updater(std::string_view type) { return box.Run({kUpdater, "-k", std::string(type)}).status; }
    // Runs the node's message handler, as the cluster package does, on a
    // message of the given text in a file of its own: the file's path.
    std::string Handle(std::string_view message)
    {
        const std::string path = "/tmp/ha/msg." + std::to_string(++messages_);
        box.WriteFile(path, message);
        Must(box.Sh("PATH=/run/platform/fastbin:$PATH REMOTE_HOST=nodeB /bin/sh /tmp/ha/handle_ais.sh " + path),
             "handler");
        return path;
    }
    int messages_ = 0;
    std::string Handled() const
    {
        const std::string p = std::string(kClusterScenario) + "/handled";
        return box.Exists(p) ? box.ReadFile(p) : "";
    }
    Appliance box;
    ClusterBox cluster{box};
};

// The gate 25000 row runs up to build 25000, and on every build when the
// running build cannot be read.
TEST_F(UpdateHooks, BuildGatesTheMitigationHook)
{
    struct Case {
        const char *version;
        bool runs;
    };
    const Case cases[] = {
        {"buildnumber=\"25000\"\n", true},
        {"buildnumber=\"25001\"\n", false},
        {"productversion=\"6.2\"\n", true},
        {nullptr, true},
    };
    for (const auto &c : cases) {
        Appliance b;
        b.LayOutSystem();
        if (c.version) {
            b.WriteFile("/etc.defaults/VERSION", c.version);
        } else {
            b.Remove("/etc.defaults/VERSION");
        }
        b.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        EXPECT_EQ(b.Run({kUpdater, "-k", "pre"}).status, 0);
        EXPECT_EQ(b.SyslogHas("execute hook action for version: 25000"), c.runs) << (c.version ? c.version : "none");
        EXPECT_EQ(b.SyslogHas("Failed to get buildnum from /etc.defaults/VERSION"), c.version == nullptr);
        EXPECT_FALSE(b.Exists("/tmp/update.progress")) << "no progress record in this mode";
        EXPECT_EQ(b.Run({kUpdater, "-k", "post"}).status, 0);
    }
}

TEST_F(UpdateHooks, FailingHardHookEndsThePreTableWith255)
{
    cluster.Healthy();
    box.Remove(std::string(kClusterScenario) + "/zarnha/status"); // no status word
    EXPECT_EQ(Updater("pre"), 255);
    EXPECT_TRUE(box.SyslogHas("Failed to get HA status"));
    EXPECT_TRUE(box.SyslogHas("upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_FALSE(box.Exists("/var/lib/ha/info_hd.remote")) << "the later rows do not run";
    EXPECT_FALSE(box.SyslogHas("Start synchronizing KPTI setting"));
    EXPECT_EQ(Updater("post"), 0);
}

TEST_F(UpdateHooks, ClusterNotHealthySkipsTheHandlerHooks)
{
    cluster.Healthy();
    cluster.Answer("zarnha", "status", "degraded\n");
    EXPECT_EQ(Updater("pre"), 0);
    EXPECT_TRUE(box.SyslogHas("HA is not healthy(degraded), skip run pre hook"));
    EXPECT_EQ(cluster.Asked("zarnha"), "--status\n");
    EXPECT_FALSE(box.Exists(kHandlerCopy));
    EXPECT_EQ(cluster.Asked("crm_node"), "");
    EXPECT_EQ(box.ReadFile("/var/lib/ha/info_hd.remote"), "remote disks\n");
}

TEST_F(UpdateHooks, NoClusterOrPassiveNodeRunsNothing)
{
    cluster.Running(false);
    EXPECT_EQ(Updater("pre"), 0);
    EXPECT_EQ(cluster.Asked("zarnha"), "");
    EXPECT_FALSE(box.Exists("/var/lib/ha/info_hd.remote"));
    cluster.Healthy();
    cluster.Active(false);
    EXPECT_EQ(Updater("pre"), 0);
    EXPECT_EQ(cluster.Asked("zarnha"), "");
    EXPECT_TRUE(box.Exists("/var/lib/ha/info_hd.remote")) << "the information file is copied on any node";
}

// Names and addresses from the cluster tool go into other programs'
// arguments only when they are a host name and an address.
TEST_F(UpdateHooks, ToolAnswersThatAreNoNameOrAddressAreRefused)
{
    cluster.Healthy();
    struct Case {
        const char *name, *address, *log;
    };
    const Case cases[] = {
        {"nodeB;reboot\n", "127.0.0.1\n", "Refused remote host name [nodeB;reboot]"},
        {"-rf\n", "127.0.0.1\n", "Refused remote host name [-rf]"},
        {"nodeB\n", "127.0.0.1 --rsh=/tmp/x\n", "Refused remote drbd ip [127.0.0.1 --rsh=/tmp/x]"},
        {"nodeB\n", "\n", "Failed to get remote drbd ip"},
        {"\n", "127.0.0.1\n", "Failed to get remote host name"},
    };
    for (const auto &c : cases) {
        cluster.Answer("zarnha", "remote-name", c.name);
        cluster.Answer("zarnha", "remote-drbdip", c.address);
        EXPECT_EQ(Updater("pre"), 255) << c.name << c.address;
        EXPECT_TRUE(box.SyslogHas(c.log)) << c.log;
        EXPECT_FALSE(box.Exists(kHandlerCopy)) << "nothing runs";
        EXPECT_EQ(cluster.Asked("crm_node"), "");
    }
}

TEST_F(UpdateHooks, BuiltinPatchReachesTheOtherNodeAndNotifiesIt)
{
    cluster.Healthy();
    // Whatever stands at the copy's place is replaced, never written through.
    box.WriteFile("/etc/victim", "keep me\n");
    InAppliance(box, [] {
        ASSERT_EQ(::symlink("/etc/victim", kHandlerCopy), 0);
        ASSERT_NO_FATAL_FAILURE(PrivateLoopback());
        RsyncDaemon rsyncd(kRsyncdConfig, kRsyncdPort);
        ASSERT_TRUE(rsyncd.Ready());
        EXPECT_EQ(RunHere({kUpdater, "-k", "pre"}), 0);
        const std::string patched = ReadFile(kHandlerCopy);
        EXPECT_EQ(ReadFile(std::string(kRemoteRoot) + kHandlerCopy), patched) << "the patched handler arrived";
        const size_t branch = patched.find("\"UPDT_PRE\")\n\tzarnha_log \"[UPDT_PRE]\"");
        const size_t label = patched.find("\"STRUCT  \")");
        ASSERT_NE(branch, std::string::npos) << patched;
        EXPECT_LT(branch, label);
        EXPECT_EQ(patched.find("\"UPDT_PRE\")", branch + 1), std::string::npos) << "inserted once";
        EXPECT_EQ(patched.find("\"P_CHKREQ\")"), patched.rfind("\"P_CHKREQ\")")) << "no package branches";
        EXPECT_EQ(ReadFile("/etc/victim"), "keep me\n");
    });
    EXPECT_EQ(cluster.Asked("crm_node"), "--node=nodeB --mesg=UPDT_PRE\n");
    EXPECT_EQ(cluster.Asked("zarnha"), "--status\n--remote-name\n--remote-drbdip\n");
    EXPECT_EQ(box.ReadFile("/var/lib/ha/info_hd.remote"), "remote disks\n");
    EXPECT_TRUE(box.SyslogHas("Do not support KPTI"));

    // The branch runs: once the patch is here and this node stands by, the
    // busy flag is kept away until the node is online again.
    box.MakeDir("/run/platform/fastbin");
    box.WriteFile("/run/platform/fastbin/sleep", "#!/bin/sh\nexec /bin/sleep 0.02\n", 0755);
    box.WriteFile("/upd@te.pat", "patch");
    cluster.Answer("crm", "status", "Node nodeA: standby\nOnline: [ nodeB ]\n");
    Handle("UPDT_PRE");
    ASSERT_TRUE(WaitUntil([&] { return cluster.Asked("zarnha").find("--local-name") != std::string::npos; }));
    box.WriteFile("/tmp/ha/ha_remote_busy", "");
    ASSERT_TRUE(WaitUntil([&] { return !box.Exists("/tmp/ha/ha_remote_busy"); })) << "the busy flag goes";
    cluster.Answer("crm", "status", "Online: [ nodeA nodeB ]\n");
    ASSERT_TRUE(WaitUntil([&] { return box.Sh("! pgrep -f '[h]andle_ais.sh' >/dev/null").status == 0; }))
        << "the branch ends once the node is online";
    EXPECT_EQ(Handled(), "") << "no old branch ran";
    Handle("STRUCT  payload");
    EXPECT_EQ(Handled(), "STRUCT:old\n");
}

TEST_F(UpdateHooks, PackagePatchReplacesTheCheckAndStartBranches)
{
    AsPackage();
    cluster.Healthy();
    InAppliance(box, [] {
        ASSERT_NO_FATAL_FAILURE(PrivateLoopback());
        RsyncDaemon rsyncd(kRsyncdConfig, kRsyncdPort);
        ASSERT_TRUE(rsyncd.Ready());
        EXPECT_EQ(RunHere({kUpdater, "-k", "pre"}), 0);
        const std::string patched = ReadFile(kHandlerCopy);
        EXPECT_EQ(ReadFile(std::string(kRemoteRoot) + kHandlerCopy), patched);
        // Each new branch stands right before the old one of its name.
        for (const char *label : {"\"P_CHKREQ\")", "\"START   \")"}) {
            const size_t first = patched.find(label), second = patched.find(label, first + 1);
            ASSERT_NE(second, std::string::npos) << label;
            EXPECT_EQ(patched.substr(second - 5, 5), "\n\t;;\n") << label;
        }
        EXPECT_EQ(patched.find("UPDT_PRE"), std::string::npos);
    });
    EXPECT_EQ(cluster.Asked("zarnha"), "--status\n--remote-name\n--remote-drbdip\n"
                                       "--send-webapi-to-remote ZARN.Core.Upgrade status 1\n");
    EXPECT_EQ(cluster.Asked("crm_node"), "") << "the package layout sends no UPDT_PRE";

    // P_CHKREQ: the patch is checked and the answer sent to the requester.
    box.WriteFile("/etc.defaults/VERSION", VersionFile().Product("6.2.2").Build(7321).Text());
    box.MakeDir("/run/platform/zarnwebapi");
    box.WriteFile("/run/platform/zarnwebapi/ZARN.Core.Upgrade.status", "{\"data\":{\"allow_upgrade\":true},\"success\":true}");
    box.WriteFile("/upd@te.pat", std::string(1000, 'p'));
    std::string msg = Handle("P_CHKREQ    4321/upd@te.pat");
    const std::string sent = std::string(kClusterScenario) + "/crm_node.sent";
    ASSERT_TRUE(WaitUntil([&] { return !box.Exists(msg); })) << "the message file goes at the end";
    EXPECT_EQ(box.ReadFile(sent), "P_CHKRES\n4321\n0");
    EXPECT_NE(cluster.Asked("crm_node").find("--node=nodeB --mesg=-fIlE-:/tmp/ha/.ha.patch.check."), std::string::npos);
    EXPECT_EQ(box.ReadFile("/run/platform/zarnupgrade.args"), "--check-pat /upd@te.pat\n");
    EXPECT_FALSE(box.Exists("/tmp/server.pat.size"));
    EXPECT_TRUE(box.Exists("/upd@te.pat"));

    // A failing check moves the patch under /run, tries once more, removes it.
    box.Remove(sent);
    box.Remove("/run/platform/zarnupgrade.args");
    box.MakeDir("/run/platform/zarnupgrade");
    box.WriteFile("/run/platform/zarnupgrade/check-pat.status", "1");
    msg = Handle("P_CHKREQ    4322/upd@te.pat");
    ASSERT_TRUE(WaitUntil([&] { return !box.Exists(msg); }));
    EXPECT_EQ(box.ReadFile(sent), "P_CHKRES\n4322\n3");
    EXPECT_EQ(box.ReadFile("/run/platform/zarnupgrade.args"), "--check-pat /upd@te.pat\n--check-pat /run/upd@te.pat\n");
    EXPECT_FALSE(box.Exists("/upd@te.pat"));
    EXPECT_FALSE(box.Exists("/run/upd@te.pat"));
    EXPECT_NE(box.ReadFile(std::string(kClusterScenario) + "/zarnha.log").find("check-pat failed: zarnupgrade --check-pat fail"),
              std::string::npos);

    // A request naming another file, or with a pid that is no number, is
    // refused: answered at once with 1, so the requester need not wait.
    struct Refused {
        const char *message, *answer;
    };
    for (const Refused &c : {Refused{"P_CHKREQ    4323/etc/passwd", "P_CHKRES\n4323\n1"},
                             Refused{"P_CHKREQ    43x3/upd@te.pat", "P_CHKRES\n0\n1"}}) {
        box.Remove(sent);
        box.Remove("/run/platform/zarnupgrade.args");
        msg = Handle(c.message);
        ASSERT_TRUE(WaitUntil([&] { return !box.Exists(msg); })) << c.message;
        EXPECT_EQ(box.Exists(sent) ? box.ReadFile(sent) : "<none>", c.answer) << c.message;
        EXPECT_FALSE(box.Exists("/run/platform/zarnupgrade.args")) << "checked anyway: " << c.message;
    }
    EXPECT_TRUE(box.Exists("/etc/passwd"));

    // START: an old package updates the passive node by the patch.
    box.WriteFile("/etc.defaults/VERSION", VersionFile().Product("6.2").Build(7321).Text());
    box.WriteFile("/var/lib/ha/upg.passive.constraint", "");
    box.WriteFile("/run/platform/zarnupgrade/patch.status", "1");
    box.Remove("/run/platform/zarnupgrade.args");
    Handle("START   ");
    ASSERT_TRUE(WaitUntil([&] { return cluster.Asked("zarnha").find("--unbind-local") != std::string::npos; }));
    EXPECT_EQ(box.ReadFile("/run/platform/initctl.args"), "stop pkg-zarnha-upgrade-passive-prestart\n");
    EXPECT_EQ(box.ReadFile("/var/lib/ha/ha.upg"), "role=\"passive\"\n");
    EXPECT_EQ(box.ReadFile("/run/platform/zarnupgrade.args"), "--patch /run/upd@te.pat\n");
    EXPECT_FALSE(box.Exists("/var/lib/ha/upg.passive.constraint"));
    EXPECT_NE(box.ReadFile(std::string(kClusterScenario) + "/zarnha.log").find("fail to zarnupgrade --patch /run/upd@te.pat"),
              std::string::npos);
    EXPECT_EQ(Handled(), "") << "no old branch ran";

    // A newer package starts the passive node's update itself.
    AsPackage("1.0.0-0557");
    Handle("START   ");
    ASSERT_TRUE(WaitUntil([&] { return cluster.Asked("zarnha").find("--upg-start-passive") != std::string::npos; }));
    Handle("P_CHKRES    4321");
    EXPECT_EQ(Handled(), "P_CHKRES:old\n");
}

// A handler whose label is written otherwise gets no branch from sed: the
// hook fails and nothing reaches the other node.
TEST_F(UpdateHooks, PackagePatchFailsWhenABranchDoesNotGoIn)
{
    AsPackage();
    cluster.Healthy();
    for (const char *edit : {"s/^\"P_CHKREQ\")/P_CHKREQ)/", "s/^\"START   \")/\"START\")/"}) {
        cluster.Tool("handle_ais.sh", kPackageHandler);
        Must(box.Sh(std::string("sed -i '") + edit + "' " + kPackageHandler), edit);
        box.Sh(std::string("rm -rf ") + kRemoteRoot + "/tmp");
        InAppliance(box, [] {
            ASSERT_NO_FATAL_FAILURE(PrivateLoopback());
            RsyncDaemon rsyncd(kRsyncdConfig, kRsyncdPort);
            ASSERT_TRUE(rsyncd.Ready());
            EXPECT_EQ(RunHere({kUpdater, "-k", "pre"}), 255);
        });
        EXPECT_TRUE(box.SyslogHas("Failed to sed file: /tmp/ha/handle_ais.sh")) << edit;
        EXPECT_FALSE(box.Exists(std::string(kRemoteRoot) + kHandlerCopy)) << "sent unpatched: " << edit;
    }
}

TEST_F(UpdateHooks, MitigationSettingReachesThePassiveNode)
{
    cluster.Healthy();
    cluster.Answer("zarnha", "status", "degraded\n"); // the handler hooks stand aside
    box.WriteFile("/etc.defaults/zarninfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
    box.MakeDir("/run/platform/zarnwebapi");
    box.WriteFile("/run/platform/zarnwebapi/ZARN.Core.Hardware.SpectreMeltdown.get",
                  "{\"data\":{\"enable_spectre_meltdown_mitigation\":true},\"success\":true}\n");
    cluster.Answer("crm_node", "reply", "{\"success\":true}");
    EXPECT_EQ(Updater("pre"), 0);
    EXPECT_TRUE(box.SyslogHas("KPTI setting: enabled"));
    EXPECT_TRUE(box.SyslogHas("Succeeded in synchronizing KPTI setting"));
    EXPECT_EQ(box.ReadFile("/run/platform/zarnwebapi.args"),
              "--exec api=ZARN.Core.Hardware.SpectreMeltdown method=get version=1\n");
    const std::string asked = cluster.Asked("crm_node");
    EXPECT_TRUE(std::regex_match(asked, std::regex("--node nodeB --mesg API_REQ  *[0-9]+--exec "
                                                   "api=ZARN.Core.Hardware.SpectreMeltdown method=set version=1 "
                                                   "enable_spectre_meltdown_mitigation=true\n")))
        << asked;
    EXPECT_EQ(asked.find("API_REQ ") + 16, asked.find("--exec")) << "the pid in eight characters";

    // The passive node missing: skipped.
    cluster.Conf("host0=\"nodeA\"\nhost1=\"\"\n");
    box.Remove(HA_CONF_CACHE_PATH);
    EXPECT_EQ(Updater("pre"), 0);
    EXPECT_TRUE(box.SyslogHas("Cluster without passive server, skip synchronizing KPTI setting"));

    // An unreadable local setting fails the hook.
    cluster.Conf(zarn::test::kClusterConf);
    box.Remove(HA_CONF_CACHE_PATH);
    box.WriteFile("/run/platform/zarnwebapi/ZARN.Core.Hardware.SpectreMeltdown.get", "{\"data\":{}}");
    EXPECT_EQ(Updater("pre"), 255);
    EXPECT_TRUE(box.SyslogHas("Failed to check KPTI resposne"));
    EXPECT_TRUE(box.SyslogHas("Failed to get local KPTI setting"));
}

// The passive node's answer, case by case.
TEST_F(UpdateHooks, RemoteWebApiTakesOnlyRootsFreshBooleanSuccess)
{
    struct Case {
        const char *name, *reply, *owner;
        int want;
        const char *log;
    };
    const Case cases[] = {
        {"nodeB\n", "{\"success\":true}", "0", 1, nullptr},
        {"nodeB", "{\"success\":true}", "0", 1, nullptr}, // no line end: the name stays whole
        {"\n", "{\"success\":true}", "0", 0, "Failed to get remote hostname"},
        {"nodeB\n", "{\"success\":\"true\"}", "0", 0, "WebAPI failure: {\"success\":\"true\"}"},
        {"nodeB\n", "{\"success\":false}", "0", 0, "WebAPI failure"},
        {"nodeB\n", "", "0", 0, "Can't read remote response: /tmp/ha/ha.webapi.return."},
        {"nodeB\n", "{\"success\":true}", "65534", 0, "Can't open remote response file: /tmp/ha/ha.webapi.return."},
    };
    for (const auto &c : cases) {
        cluster.Answer("zarnha", "remote-name", c.name);
        cluster.Answer("crm_node", "reply", c.reply);
        cluster.Answer("crm_node", "reply.owner", c.owner);
        box.Remove(std::string(kClusterScenario) + "/crm_node.args");
        InAppliance(box, [&] { EXPECT_EQ(UPDTRemoteWebApi(false), c.want) << c.name << c.reply; });
        if (c.log) {
            EXPECT_TRUE(box.SyslogHas(c.log)) << c.log;
        }
        if (c.want) {
            EXPECT_NE(cluster.Asked("crm_node").find("--node nodeB --mesg API_REQ "), std::string::npos);
        }
    }
}

// The reply file of a request from pid.
std::string ReplyPath(pid_t pid) { return "/tmp/ha/ha.webapi.return." + std::to_string(pid); }

// The reply poll's pauses, counted in a page the test and its child share
// instead of slept; at the pause numbered answer_at (1-based, 0: never) the
// other node's reply turns up.
struct ReplyClock {
    int pauses;
    int other_lengths; // pauses of another length than 250 ms
    int answer_at;
};
ReplyClock *gReplyClock = nullptr;

void CountReplyPause(std::chrono::microseconds pause)
{
    ++gReplyClock->pauses;
    if (pause != std::chrono::milliseconds(250)) ++gReplyClock->other_lengths;
    if (gReplyClock->pauses == gReplyClock->answer_at) std::ofstream(ReplyPath(::getpid())) << "{\"success\":true}";
}

ReplyClock *SharedReplyClock(int answer_at)
{
    void *page = ::mmap(nullptr, sizeof(ReplyClock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    return new (page) ReplyClock{0, 0, answer_at};
}

// A request from a child of its own whose reply poll runs on clock; with
// stale, an old reply to the child's pid stands before the request. The
// child's pid (-1 when it could not be had) and wait status.
struct Asked {
    pid_t pid;
    int status;
};
Asked AskWithCountedPauses(ReplyClock *clock, bool stale)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stale) std::ofstream(ReplyPath(::getpid())) << "{\"success\":true}";
        gReplyClock = clock;
        UPDTSleepSet(CountReplyPause);
        ::_exit(UPDTRemoteWebApi(true));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {-1, 0};
    return {pid, status};
}

// A reply that was there before the request, or comes only after the 42nd
// test, is not the answer.
TEST_F(UpdateHooks, RemoteWebApiWaitsFortyTwoTestsForAFreshReply)
{
    cluster.Answer("crm_node", "reply", "{\"success\":true}");
    cluster.Answer("crm_node", "reply.when", "late");
    InAppliance(box, [] {
        ReplyClock *clock = SharedReplyClock(0);
        ASSERT_NE(clock, nullptr);
        const Asked asked = AskWithCountedPauses(clock, true);
        ASSERT_GT(asked.pid, 0);
        EXPECT_TRUE(WIFEXITED(asked.status));
        EXPECT_EQ(WEXITSTATUS(asked.status), 0) << "no fresh reply in time";
        // One pause of 250 ms after each of the 42 tests, none of them waited.
        EXPECT_EQ(clock->pauses, 42);
        EXPECT_EQ(clock->other_lengths, 0);
        // The stand-in notes its late answer once the reply stands.
        const std::string answered = std::string(kClusterScenario) + "/crm_node.late";
        ASSERT_TRUE(WaitUntil([&] { return ::access(answered.c_str(), F_OK) == 0; }));
        EXPECT_EQ(::access(ReplyPath(asked.pid).c_str(), F_OK), 0) << "the reply came after all";
    });
    EXPECT_TRUE(box.SyslogHas("No response: /tmp/ha/ha.webapi.return."));
}

// The 42nd test still reads a reply that turned up in the pause before it;
// one that turns up only in the pause after it is not read.
TEST_F(UpdateHooks, RemoteWebApiReadsAReplyUpToTheFortySecondTest)
{
    struct Case {
        int answer_at;
        int want;
    };
    for (const Case c : {Case{41, 1}, Case{42, 0}}) {
        InAppliance(box, [&] {
            ReplyClock *clock = SharedReplyClock(c.answer_at);
            ASSERT_NE(clock, nullptr);
            const Asked asked = AskWithCountedPauses(clock, false);
            ASSERT_GT(asked.pid, 0);
            ASSERT_TRUE(WIFEXITED(asked.status));
            EXPECT_EQ(WEXITSTATUS(asked.status), c.want) << "reply after pause " << c.answer_at;
            EXPECT_EQ(clock->pauses, c.answer_at);
        });
    }
}

} // namespace
