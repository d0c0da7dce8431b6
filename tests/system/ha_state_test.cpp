// The running and active markers, the node states and the cluster status,
// read from the markers, the node-status file and the daemons' pid files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::InAppliance;

// Checks how the library derives its running, active, node and cluster states from files in the
// appliance, and how it names nodes and treats its own process priority. Tests write markers,
// configuration, node status or daemon state first, then ask the library in a forked child. The
// library leaves files of its own, such as the not-running marker and the configuration cache;
// these outlive the child, so tests remove them before a call that must decide afresh. The node
// lookups build on each other: the host name picks the local node, its status words give the node
// state, and the node states give the cluster status.
class HaState : public ::testing::Test {
protected:
    Appliance box;
    // Takes box in its constructor, so the two must stay in this order.
    ClusterBox cluster{box};
};

// Follows the order of precedence: the running marker, then the not-running marker, then runha in
// the configuration.
TEST_F(HaState, RunningMarkerWinsAndConfigurationDecidesWithout)
{
    cluster.Running();
    box.WriteFile(HA_NOT_RUNNING_MARKER, "");
    InAppliance(box, [] { EXPECT_EQ(HAIsRunning(), 1) << "both markers: the running one wins"; });

    // With both markers gone the configuration has to decide.
    cluster.Running(false);
    box.Remove(HA_NOT_RUNNING_MARKER);
    box.WriteFile("/etc.defaults/zarninfo.conf", "support_ha=\"yes\"\n");
    box.WriteFile("/etc/zarninfo.conf", "runha=\"no\"\n");
    InAppliance(box, [] { EXPECT_EQ(HAIsRunning(), 0); });
    // A "no" from the configuration is kept as a marker. That is why the change to "yes" below has
    // no effect until the marker is removed.
    EXPECT_TRUE(box.Exists(HA_NOT_RUNNING_MARKER));
    box.WriteFile("/etc/zarninfo.conf", "runha=\"yes\"\n");
    InAppliance(box, [] { EXPECT_EQ(HAIsRunning(), 0) << "the marker answers before the configuration"; });

    box.Remove(HA_NOT_RUNNING_MARKER);
    // The value counts in upper case and with blanks around the quotes.
    box.WriteFile("/etc/zarninfo.conf", "runha=  \"YES\"  \n");
    InAppliance(box, [] { EXPECT_EQ(HAIsRunning(), 1); });
    EXPECT_FALSE(box.Exists(HA_NOT_RUNNING_MARKER));
}

TEST_F(HaState, ActiveNeedsTheRoleMarkerOnARunningCluster)
{
    cluster.Active();
    InAppliance(box, [] { EXPECT_EQ(HAIsActive(), 0) << "the role marker alone"; });
    // The call above can leave this marker behind, as HAIsRunning does when the configuration says
    // no.
    box.Remove(HA_NOT_RUNNING_MARKER);
    cluster.Running();
    InAppliance(box, [] { EXPECT_EQ(HAIsActive(), 1); });
    // The cluster still runs here, so the missing role marker alone makes the node not active.
    cluster.Active(false);
    InAppliance(box, [] { EXPECT_EQ(HAIsActive(), 0); });
}

// nodeA is both host0 and the local node, so each line must give the same state whichever way the
// node is asked for.
TEST_F(HaState, NodeStatusWordsGiveTheNodeState)
{
    cluster.Healthy();
    struct Case {
        const char *lines;
        int state;
    };
    // STANDBY turns online or offline into its warning state, and PENDING does so for online,
    // while UNCLEAN leaves a node plainly offline. Words are case-sensitive, the colon must follow
    // the name directly, and the last line for a node wins.
    const Case cases[] = {
        {"nodeA: ONLINE\n", HA_NODE_STATE_ONLINE},
        {"nodeA: ONLINE STANDBY\n", HA_NODE_STATE_WARNING_ONLINE},
        {"nodeA: ONLINE PENDING\n", HA_NODE_STATE_WARNING_ONLINE},
        {"nodeA: OFFLINE UNCLEAN\n", HA_NODE_STATE_OFFLINE},
        {"nodeA: OFFLINE\n", HA_NODE_STATE_OFFLINE},
        {"nodeA: OFFLINE STANDBY\n", HA_NODE_STATE_WARNING_OFFLINE},
        {"nodeA: ONLINE ONFAIL\n", HA_NODE_STATE_ERROR},
        {"nodeA: PENDING\n", HA_NODE_STATE_UNKNOWN},
        {"nodeA: online\n", HA_NODE_STATE_UNKNOWN},
        {"nodeA: OFFLINE\nnodeA: ONLINE\n", HA_NODE_STATE_ONLINE},
        {"nodeA ONLINE\n", HA_NODE_STATE_UNKNOWN},
        {"nodeA : ONLINE\n", HA_NODE_STATE_UNKNOWN},
        {"", HA_NODE_STATE_UNKNOWN},
    };
    for (const auto &c : cases) {
        cluster.NodeStatus(c.lines);
        InAppliance(box, [&] {
            EXPECT_EQ(HAGetNodeState(HA_NODE_HOST0), c.state) << c.lines;
            EXPECT_EQ(HAGetNodeState(HA_NODE_LOCAL), c.state) << c.lines;
        });
    }
    cluster.NodeStatus("nodeA: ONLINE STANDBY\n");
    InAppliance(box, [] {
        // The parser returns one flag per word, joined by OR, and 0 for a node without a line.
        EXPECT_EQ(HANodeStatusFileParse("nodeA"), HA_CRM_ONLINE | HA_CRM_STANDBY);
        EXPECT_EQ(HANodeStatusFileParse("nodeB"), 0);
        EXPECT_EQ(HAGetNodeState(HA_NODE_NONE), HA_NODE_STATE_UNKNOWN);
        EXPECT_STREQ(HANodeStateName(HAGetNodeState(HA_NODE_LOCAL)), "warning_online");
    });
    EXPECT_TRUE(box.SyslogHas("[HA-INFO] node:"));
    // 0x14 is 0x10 and 0x04, two flags for the two words of the line.
    EXPECT_TRUE(box.SyslogHas("node:1. crmst:0x14"));
    // A missing file gives the same state as an empty one, but is also logged with the system's
    // error text.
    box.Remove(HA_NODE_STATUS_PATH);
    InAppliance(box, [] { EXPECT_EQ(HAGetNodeState(HA_NODE_HOST1), HA_NODE_STATE_UNKNOWN); });
    EXPECT_TRUE(box.SyslogHas("Failed to open /tmp/ha/ha_node_status: No such file or directory"));
}

// HAIsClusterHealthy has three answers: 1 also covers a degraded cluster, 0 means no passive node
// is configured, and -1 stands for an error.
TEST_F(HaState, ClusterStatusOfNodeStatesAndDaemons)
{
    cluster.Healthy();
    struct Case {
        const char *conf, *lines;
        int status, healthy;
    };
    // The table holds pointers into this string, so it must outlive the cases.
    const std::string both = zarn::test::kClusterConf;
    const Case cases[] = {
        {both.c_str(), "nodeA: ONLINE\nnodeB: ONLINE\n", HA_CLUSTER_ONLINE, 1},
        {both.c_str(), "nodeA: ONLINE\nnodeB: ONLINE STANDBY\n", HA_CLUSTER_DEGRADED, 1},
        {both.c_str(), "nodeA: ONLINE\nnodeB: OFFLINE\n", HA_CLUSTER_DEGRADED, 1},
        {both.c_str(), "nodeA: ONLINE\nnodeB: ONLINE ONFAIL\n", HA_CLUSTER_ERROR, -1},
        // An empty second node: no passive server.
        {"host0=\"nodeA\"\nhost1=\"\"\n", "nodeA: ONLINE\n", HA_CLUSTER_NO_PASSIVE, 0},
        {"host0=\"nodeA\"\n", "nodeA: ONLINE\n", HA_CLUSTER_NO_PASSIVE, 0},
    };
    for (const auto &c : cases) {
        cluster.Conf(c.conf);
        cluster.NodeStatus(c.lines);
        // Without this a later case could be answered with the host names cached by the one
        // before.
        box.Remove(HA_CONF_CACHE_PATH);
        InAppliance(box, [&] {
            EXPECT_EQ(HAGetClusterStatus(), c.status) << c.lines;
            EXPECT_EQ(HAIsClusterHealthy(), c.healthy) << c.lines;
        });
    }
}

// The status file still has both nodes online, but one dead daemon of the two overrides it: this
// node becomes standalone and the other none, whether asked for by role or by host number.
TEST_F(HaState, StaleDaemonMakesEveryNodeStandaloneOrNone)
{
    cluster.Healthy();
    cluster.StaleDaemon("/var/run/corosync.pid");
    InAppliance(box, [] {
        EXPECT_EQ(HACorosyncIsAlive(), 0);
        EXPECT_EQ(HAPacemakerIsAlive(), 1);
        EXPECT_EQ(HAIsDaemonAlive(), 0);
        EXPECT_EQ(HAGetNodeState(HA_NODE_LOCAL), HA_NODE_STATE_STANDALONE);
        EXPECT_EQ(HAGetNodeState(HA_NODE_HOST0), HA_NODE_STATE_STANDALONE);
        EXPECT_EQ(HAGetNodeState(HA_NODE_REMOTE), HA_NODE_STATE_NONE);
        EXPECT_EQ(HAGetNodeState(HA_NODE_HOST1), HA_NODE_STATE_NONE);
        EXPECT_EQ(HAGetClusterStatus(), HA_CLUSTER_NONE);
        EXPECT_EQ(HAIsClusterHealthy(), -1);
        char path[128];
        // The log path is refused as well, although the node and kind are valid.
        EXPECT_EQ(HASyncLogPathGet(HA_NODE_LOCAL, 0, path, sizeof path), -1);
    });
    EXPECT_TRUE(box.SyslogHas("ERROR. corosync:0. pcmk:1."));
    EXPECT_TRUE(box.SyslogHas("HA is not running"));
}

// Local and remote are found by comparing the host name with the configured ones, so both are lost
// here. Host0 and host1 need no such match and keep their states.
TEST_F(HaState, HostNameMatchingNeitherNodeLeavesLocalAndRemoteUnknown)
{
    cluster.Healthy();
    cluster.Self("nodeA\n"); // a line end makes it another name
    InAppliance(box, [] {
        EXPECT_EQ(HAGetNodeState(HA_NODE_LOCAL), HA_NODE_STATE_UNKNOWN);
        EXPECT_EQ(HAGetNodeState(HA_NODE_REMOTE), HA_NODE_STATE_UNKNOWN);
        EXPECT_EQ(HAGetNodeState(HA_NODE_HOST0), HA_NODE_STATE_ONLINE);
        EXPECT_EQ(HAGetNodeState(HA_NODE_HOST1), HA_NODE_STATE_ONLINE);
    });
    EXPECT_TRUE(box.SyslogHas("Failed to check node 1"));
}

TEST_F(HaState, HostNamesAndSyncLogPaths)
{
    cluster.Healthy();
    cluster.Self("nodeB");
    InAppliance(box, [] {
        char buf[HA_HOSTNAME_SIZE];
        // Success is 1 here but 0 in HASyncLogPathGet below. A failed ASSERT leaves only this
        // body, not the whole test.
        ASSERT_EQ(HANodeHostGet(HA_NODE_LOCAL, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "nodeB");
        ASSERT_EQ(HANodeHostGet(HA_NODE_REMOTE, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "nodeA");
        EXPECT_EQ(HANodeHostGet(HA_NODE_NONE, buf, sizeof buf), 0);
        char path[128];
        ASSERT_EQ(HASyncLogPathGet(HA_NODE_LOCAL, 0, path, sizeof path), 0);
        // nodeB is host1, whose logs end in right; the remote is host0 and gets left. The second
        // argument picks the log, 0 or 1, and 2 is refused.
        EXPECT_STREQ(path, "/var/lib/ha/sync/zarnha_right.log");
        ASSERT_EQ(HASyncLogPathGet(HA_NODE_REMOTE, 1, path, sizeof path), 0);
        EXPECT_STREQ(path, "/var/lib/ha/sync/zarnlogset_left.log");
        EXPECT_EQ(HASyncLogPathGet(HA_NODE_HOST0, 2, path, sizeof path), -1);
        // The path is 33 characters long and needs 34 bytes with its terminator, so a size of 10
        // gives -1.
        EXPECT_EQ(HASyncLogPathGet(HA_NODE_HOST1, 0, path, 10), -1) << "a path that does not fit";
    });
    cluster.Self("");
    InAppliance(box, [] {
        // The first host-name file opens but is empty: the system's name.
        char buf[HA_HOSTNAME_SIZE];
        EXPECT_EQ(HAGetOriginalHostname(buf), 1);
        EXPECT_STREQ(buf, "nxm");
        // The string form must agree with the buffer form.
        EXPECT_EQ(HAOriginalHostnameString(), "nxm");
    });
}

// A storage web-API handler is raised while it asks the library and put
// back as it was; an I/O priority without class stays without class.
TEST_F(HaState, StorageHandlerIsRaisedAndRestored)
{
    cluster.Running();
    // The command line and priorities changed below belong to the forked child, so the test
    // process keeps its own.
    InAppliance(box, [] {
        EXPECT_EQ(HACheckIfChangePriority(), 0);
        // This process's command line, rewritten in place: argv[0] holds
        // 27 bytes at least ("./tests/system/system_tests").
        char *cmdline = program_invocation_name;
        // Measured once, before any rewrite: a later strlen would see only the last name written.
        const size_t room = std::strlen(cmdline);
        auto call_as = [&](const char *text) {
            // A longer text would run over the memory behind argv[0], so it is refused and the
            // ASSERT fails.
            if (std::strlen(text) > room) return false;
            // Clearing all of it first keeps the tail of a longer name from showing behind a
            // shorter one.
            std::memset(cmdline, 0, room);
            std::memcpy(cmdline, text, std::strlen(text));
            return true;
        };
        ASSERT_TRUE(call_as("zarnscgi_ZARN.Storage"));
        // This name lacks the dot after Storage that both accepted names have.
        EXPECT_EQ(HACheckIfChangePriority(), 0) << "a name that stops early";
        ASSERT_TRUE(call_as("zarnscgi_ZARN.Core.Storage."));
        EXPECT_EQ(HACheckIfChangePriority(), 1);
        ASSERT_TRUE(call_as("zarnscgi_ZARN.Storage.CGI.V"));
        EXPECT_EQ(HACheckIfChangePriority(), 1);

        // Sets an I/O priority of 0, no class, for this process, the value that must come back
        // unchanged after the library call.
        ASSERT_EQ(::syscall(SYS_ioprio_set, 1, ::getpid(), 0), 0);
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        int n = 0, io = 0, oom = HA_PRIORITY_UNSET, old_oom = HA_PRIORITY_UNSET;
        ASSERT_EQ(HAGetPriority(&n, &io, &oom, &old_oom), 1);
        EXPECT_EQ(old_oom, HA_PRIORITY_UNSET) << "oom_score_adj read, oom_adj untouched";
        // Runs under the storage handler's name set above, so the priority is raised and put back
        // within this call; the second reading is compared with the first.
        EXPECT_EQ(HAHostDirectionGet(), 0);
        // io2 starts at -1 so that a 0 afterwards was really read.
        int n2 = 0, io2 = -1, oom2 = 0, old2 = HA_PRIORITY_UNSET;
        ASSERT_EQ(HAGetPriority(&n2, &io2, &oom2, &old2), 1);
        EXPECT_EQ(n2, nice);
        EXPECT_EQ(io2, 0) << "no class stays no class";
        EXPECT_EQ(oom2, oom);

        // Linux keeps the I/O class from bit 13 up, so 0x2000 is class 1, real-time, at level 0.
        HASetPriority(n, 0x2000, -900, HA_PRIORITY_UNSET);
        ASSERT_EQ(HAGetPriority(&n2, &io2, &oom2, &old2), 1);
        EXPECT_EQ(io2, 0x2000);
        HASetPriority(n, io, HA_PRIORITY_UNSET, HA_PRIORITY_UNSET);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_WRITE) << "neither oom value given";
    });
}

} // namespace
