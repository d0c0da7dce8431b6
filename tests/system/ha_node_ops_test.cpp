// The node operations over the cluster resources: the role check, standby,
// online, waiting for the local node and unbinding the remote one, each a
// poll of the cluster tools (the stand-ins) with the library's pauses
// counted instead of slept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/ha_clock.h"
#include "system/ha_tools.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::HaClock;
using zarn::test::HaToolsInProcess;
using zarn::test::InAppliance;
using zarn::test::ToolCall;
using Calls = std::vector<ToolCall>;

// Tests lay down what the cluster tools will answer, run a library call in a forked child through
// InAppliance, and check return values and pauses there; tool calls and syslog lines are read back
// in the test process. The answers are files in the appliance, so a clock or tool hook can rewrite
// them during a call and the polling library sees the cluster change. What a child writes there
// outlives it, so tests with several calls reset answers, hooks and the call log where the next
// call depends on them.
constexpr const char kLocateDir[] = "/run/platform/cluster/crm_resource/locate/";
// SetUp and the role table walk this list to reset where resources run. A resource that a case
// places but this list lacks would keep its place in the cases after it.
const std::vector<std::string> kResources = {"DUMMY_START", "DUMMY_END", "CONF_SYNC",
                                             "INFO_SET",    "CHECKPOINT_LAST", "DRBD"};

// Written from inside a test body, while the library waits.
void Put(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Starts with both nodes online and no resource placed, so a test states only what differs. nodeA
// is the local node unless a test calls Self.
class HaNodeOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        cluster.Healthy();
        cluster.Stack();
        // A standby that times out leaves its ha_standby_failed marker for the node in this
        // directory.
        box.MakeDir("/var/lib/ha");
        for (const auto &r : kResources) cluster.Locate(r, "");
        cluster.Status("cibadmin", 1); // no failed operations, no constraints
    }
    // Compares the tool name and every argument, so a standby of nodeB is not counted as an online
    // of nodeB. It covers the calls since the last ClearCalls, those made in a child included.
    size_t Count(const ToolCall &call) const
    {
        size_t n = 0;
        for (const auto &c : cluster.Calls())
            if (c == call) ++n;
        return n;
    }
    Appliance box;
    // Built from box, so it must stay declared after it: members are constructed in this order and
    // destroyed in reverse.
    ClusterBox cluster{box};
};

// Goes from the weakest source to the strongest: resources decide the role of an online node, an
// offline node has none whatever runs on it, safe mode replaces the role, and a cluster that is
// not running has neither role nor safe mode.
TEST_F(HaNodeOps, RoleOfTheNodeFromItsResources)
{
    struct Case {
        std::vector<std::string> on_a; // resources running on nodeA
        int role;
    };
    // Start and end together mean active, the start alone still starting. Without them the other
    // four resources are all needed for passive: dropping CHECKPOINT_LAST alone turns it into not
    // ready.
    const Case cases[] = {
        {{"DUMMY_END", "DUMMY_START"}, HA_ROLE_ACTIVE},
        {{"DUMMY_START"}, HA_ROLE_ACTIVE_STARTING},
        {{"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}, HA_ROLE_PASSIVE},
        {{"CONF_SYNC", "INFO_SET", "DRBD"}, HA_ROLE_PASSIVE_NOT_READY},
        {{}, HA_ROLE_PASSIVE_NOT_READY},
    };
    for (const auto &c : cases) {
        for (const auto &r : kResources) cluster.Locate(r, "nodeB\n");
        // The two-line answer puts nodeA second, so the check has to look past the first line to
        // find it.
        for (const auto &r : c.on_a) cluster.Locate(r, "nodeB\nnodeA\n");
        InAppliance(box, [&] {
            EXPECT_EQ(HANodeDummyCheck(HA_NODE_LOCAL), c.role) << c.role;
            EXPECT_EQ(HALocalNodeDummyCheck(), c.role);
        });
    }
    InAppliance(box, [] {
        // The role check wants local or remote. nodeA is also host0, yet asking by that name gives
        // no role instead of the not-ready one that the last case left.
        EXPECT_EQ(HANodeDummyCheck(HA_NODE_HOST0), HA_ROLE_NONE);
        EXPECT_EQ(HANodeDummyCheck(HA_NODE_NONE), HA_ROLE_NONE);
        EXPECT_EQ(HAIsSafeMode(), 0);
    });
    cluster.NodeStatus("nodeA: OFFLINE\nnodeB: ONLINE\n");
    InAppliance(box, [] { EXPECT_EQ(HANodeDummyCheck(HA_NODE_LOCAL), HA_ROLE_NONE) << "not online"; });
    box.WriteFile(HA_SAFEMODE_MARKER, "");
    InAppliance(box, [] {
        EXPECT_EQ(HAIsSafeMode(), 1);
        // Asked about the remote node, which is online here, so the answer comes from the marker
        // and not from a node being offline.
        EXPECT_EQ(HANodeDummyCheck(HA_NODE_REMOTE), HA_ROLE_SAFE_MODE);
    });
    // The safe-mode marker is still in place; only the running state changes, and that is enough
    // to turn HAIsSafeMode back to 0.
    cluster.Running(false);
    box.WriteFile(HA_NOT_RUNNING_MARKER, "");
    InAppliance(box, [] {
        EXPECT_EQ(HAIsSafeMode(), 0);
        EXPECT_EQ(HANodeDummyCheck(HA_NODE_LOCAL), HA_ROLE_NONE);
    });
}

// DUMMY_START stays on nodeB for good, so the poll can end only by its own limit. Failure is a
// return of 0, a last clearstate, a marker file and a syslog line.
TEST_F(HaNodeOps, StandbyThatNeverClearsGivesUpAfterItsChecks)
{
    cluster.Locate("DUMMY_START", "nodeB\n");
    InAppliance(
        box,
        [] {
            HaClock clock;
            HaToolsInProcess tools; // 2,404 tool runs: answered without a process each
            EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
            // The command is repeated in each round: 1,202 rounds of one standby and one locate
            // make 2,404 runs, with 1,201 pauses of 1 between the rounds.
            EXPECT_EQ(clock.pauses, std::vector<unsigned>(1201, 1));
        },
        std::chrono::seconds(240));
    const ToolCall standby{"crm", "node", "standby", "nodeB"};
    const ToolCall locate{"crm_resource", "--resource", "DUMMY_START", "--locate"};
    EXPECT_EQ(Count(locate), 1202u);
    EXPECT_EQ(Count(standby), 1202u);
    EXPECT_EQ(cluster.Calls().back(), (ToolCall{"crm", "-F", "node", "clearstate", "nodeB"}));
    EXPECT_TRUE(box.Exists("/var/lib/ha/ha_standby_failed-nodeB"));
    EXPECT_TRUE(box.SyslogHas("crm standby timeout (host: nodeB)"));
}

// Success needs the whole group off nodeB and no failed operation on the local node, which has to
// take the group over.
TEST_F(HaNodeOps, StandbyEndsWhenTheGroupHasLeftTheNode)
{
    cluster.Locate("DUMMY_START", "nodeB\n");
    cluster.Locate("DRBD", "nodeB\n");
    InAppliance(box, [] {
        HaClock clock;
        // The hook gets the number of pauses so far. Rounds 1 and 2 stop at DUMMY_START; after
        // pause 2 it has moved, so round 3 gets as far as DRBD; after pause 3 that is gone too and
        // round 4 runs through.
        clock.after = [](size_t n) {
            if (n == 2) Put(std::string(kLocateDir) + "DUMMY_START", "nodeA\n");
            if (n == 3) Put(std::string(kLocateDir) + "DRBD", "");
        };
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
        EXPECT_EQ(clock.pauses.size(), 3u);
    });
    auto locate = [](const char *r) { return ToolCall{"crm_resource", "--resource", r, "--locate"}; };
    const ToolCall standby{"crm", "node", "standby", "nodeB"};
    // Each round stops at the first resource still on nodeB, which is why the rounds grow from one
    // locate to five. The fail-count query comes once, after the last round, and names nodeA, not
    // the node put in standby.
    EXPECT_EQ(cluster.Calls(),
              (Calls{standby, locate("DUMMY_START"), standby, locate("DUMMY_START"), standby,
                     locate("DUMMY_START"), locate("CHECKPOINT_LAST"), locate("CONF_SYNC"), locate("DRBD"), standby,
                     locate("DUMMY_START"), locate("CHECKPOINT_LAST"), locate("CONF_SYNC"), locate("DRBD"),
                     locate("INFO_SET"),
                     {"cibadmin", "--query", "--local", "--xpath",
                      "//node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]"}}));

    // Status 0 means the query found something, the reverse of what SetUp arranges. The group has
    // already left nodeB, so this alone turns the result into 0.
    cluster.Status("cibadmin", 0);
    InAppliance(box, [] { EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0) << "the local node has failed operations"; });
    EXPECT_TRUE(box.SyslogHas("Local has failed CRM operation"));

    cluster.Conf("host0=\"nodeA\"\nhost1=\"\"\n");
    // The cached configuration goes as well, so that the next call takes its host names from the
    // new one.
    box.Remove(HA_CONF_CACHE_PATH);
    cluster.ClearCalls();
    InAppliance(box, [] { EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0); });
    EXPECT_EQ(cluster.Calls(), Calls{}) << "no host name: nothing is run";
}

// Covers a node already online, one that comes up, one that does not, and one that drops out again
// after coming up.
TEST_F(HaNodeOps, OnlineIssuesItsCommandsUntilTheNodeStaysOnline)
{
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
        EXPECT_TRUE(clock.pauses.empty());
    });
    EXPECT_EQ(cluster.Calls(), Calls{}) << "already online";

    const ToolCall clear{"crm", "-F", "node", "clearstate", "nodeB"};
    const ToolCall online{"crm", "node", "online", "nodeB"};
    cluster.NodeStatus("nodeA: ONLINE\nnodeB: OFFLINE\n");
    cluster.Hook("crm", "[ \"$*\" = 'node online nodeB' ] && "
                        "printf 'nodeA: ONLINE\\nnodeB: ONLINE\\n' > /tmp/ha/ha_node_status\n");
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
        // Seeing the node online once is not enough: the pause of 10 comes before success is
        // returned, and the node must still be online after it.
        EXPECT_EQ(clock.pauses, (std::vector<unsigned>{10}));
    });
    EXPECT_EQ(cluster.Calls(), (Calls{clear, online}));

    // A node that never comes online: a failure after the retries.
    cluster.Hook("crm", "");
    cluster.NodeStatus("nodeA: ONLINE\nnodeB: OFFLINE\n");
    cluster.ClearCalls();
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 0);
        EXPECT_EQ(clock.pauses, (std::vector<unsigned>{10, 10, 10, 10}));
    });
    // The state is cleared once, then five online commands are issued with four pauses of 10.
    EXPECT_EQ(cluster.Calls(), (Calls{clear, online, online, online, online, online}));
    EXPECT_TRUE(box.SyslogHas("node online timeout: 6"));

    // One that flaps: online, then not after the pause.
    cluster.Hook("crm", "[ \"$*\" = 'node online nodeB' ] && "
                        "printf 'nodeA: ONLINE\\nnodeB: ONLINE\\n' > /tmp/ha/ha_node_status\n");
    cluster.ClearCalls();
    InAppliance(box, [] {
        HaClock clock;
        // Undoes after every pause what the crm hook wrote, so the node looks online right after a
        // command and offline at the check that follows.
        clock.after = [](size_t) { Put(HA_NODE_STATUS_PATH, "nodeA: ONLINE\nnodeB: OFFLINE\n"); };
        EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 0);
    });
    EXPECT_TRUE(box.SyslogHas("node online retry: 3"));
    EXPECT_EQ(Count(online), 6u) << "one more online command at the fourth retry";
}

// Ready means either that the group's end runs on this node or that it runs elsewhere and this
// node holds the four passive resources.
TEST_F(HaNodeOps, WaitLocalReadyFollowsTheGroup)
{
    cluster.Locate("DUMMY_END", "nodeA\n");
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HACrmWaitLocalReady(), 1);
        EXPECT_TRUE(clock.pauses.empty());
    });

    // The group starts elsewhere after two pauses; this node becomes passive
    // after three more.
    cluster.Locate("DUMMY_END", "");
    InAppliance(box, [] {
        HaClock clock;
        // With DUMMY_END placed nowhere the first two checks keep waiting. From pause 2 it is on
        // nodeB, but nodeA is not passive until pause 5 brings its resources, which gives five
        // pauses of 30.
        clock.after = [](size_t n) {
            if (n == 2) Put(std::string(kLocateDir) + "DUMMY_END", "nodeB\n");
            if (n == 5)
                for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})
                    Put(std::string(kLocateDir) + r, "nodeA\n");
        };
        EXPECT_EQ(HACrmWaitLocalReady(), 1);
        EXPECT_EQ(clock.pauses, (std::vector<unsigned>(5, 30)));
    });

    // Never ready: twelve checks, then an online attempt, and a failure.
    for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) cluster.Locate(r, "");
    // The earlier child's writes are still in the appliance, so the locations are set again from
    // here.
    cluster.Locate("DUMMY_END", "nodeB\n");
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HACrmWaitLocalReady(), 0);
        // Twelve checks have eleven pauses between them. nodeA is already online, so the online
        // attempt adds no pause of 10.
        EXPECT_EQ(clock.pauses, (std::vector<unsigned>(11, 30)));
    });
    EXPECT_TRUE(box.SyslogHas("Timed out on checking all end, try to online again"));

    // The group runs nowhere and the query finds failed operations: the wait ends with 0 and its
    // own message.
    cluster.Locate("DUMMY_END", "");
    cluster.Status("cibadmin", 0);
    InAppliance(box, [] { EXPECT_EQ(HACrmWaitLocalReady(), 0); });
    EXPECT_TRUE(box.SyslogHas("Local has failed operation"));
}

TEST_F(HaNodeOps, UnbindWithoutARemoteNodeStillRemovesItsRules)
{
    cluster.Conf("host0=\"nodeA\"\nhost1=\"\"\n");
    InAppliance(box, [] { EXPECT_EQ(HAUnbindRemote("bye"), -1); });
    EXPECT_TRUE(box.SyslogHas("No remote already"));
    EXPECT_TRUE(cluster.Calls("crm_node").empty());
    size_t deletes = 0;
    // Element 0 is the tool name, so c[1] is the first argument; each match adds 1.
    for (const auto &c : cluster.Calls("cibadmin")) deletes += c[1] == "--delete";
    EXPECT_EQ(deletes, 8u) << "every rule but the one naming the absent node";
}

// Runs the same unbind from either side, so the names and the member id must follow the
// configuration and the host name. Each member_id is the remote node's id in the crm_node list
// below.
TEST_F(HaNodeOps, UnbindSendsTheMessageAndRemovesTheRemoteNode)
{
    struct Case {
        const char *self, *remote, *member_id;
    };
    const Case cases[] = {{"nodeA", "nodeB", "33685161"}, {"nodeB", "nodeA", "16907945"}};
    for (const auto &c : cases) {
        cluster.Self(c.self);
        box.Remove(HA_CONF_CACHE_PATH);
        // The hook of the case before has overwritten both the node status and the member list, so
        // they are put back before the next unbind.
        cluster.NodeStatus("nodeA: ONLINE\nnodeB: ONLINE\n");
        cluster.Answer("crm_node", "list", "16907945 nodeA member\n33685161 nodeB member\n");
        // The remote node leaves once it has the message.
        cluster.Hook("crm_node", std::string("case \"$*\" in *--mesg*)\n"
                                             "printf '") + c.self + ": ONLINE\\n" + c.remote +
                                     ": OFFLINE\\n' > /tmp/ha/ha_node_status\n"
                                     "echo '1 " + c.self + " member' > $d/crm_node/list ;;\nesac\n");
        cluster.ClearCalls();
        InAppliance(box, [] {
            HaClock clock;
            EXPECT_EQ(HAUnbindRemote("bye"), 0);
            EXPECT_EQ(clock.pauses, (std::vector<unsigned>{30}));
        });
        const std::string r = c.remote;
        const Calls calls = cluster.Calls();
        // Must stay fatal and ahead of the slice: taking eleven elements from a shorter vector
        // would be undefined.
        ASSERT_GE(calls.size(), 11u);
        EXPECT_EQ(Calls(calls.begin(), calls.begin() + 11),
                  (Calls{{"crm_node", "--node", r, "--mesg", "UNBIND  bye"},
                         {"crm_node", "--list"},
                         {"crm", "-F", "node", "fence", r},
                         {"crm", "-F", "node", "clearstate", r},
                         {"crm", "node", "delete", r},
                         {"crm_node", "-R", c.member_id, "--force"},
                         {"cibadmin", "--delete", "--obj_type", "nodes", "--crm_xml", "<node uname=\"" + r + "\"/>"},
                         {"cibadmin", "--delete", "--obj_type", "status", "--crm_xml",
                          "<node_state uname=\"" + r + "\"/>"},
                         {"corosync-objctl", "-d", "runtime.totem.pg.mrp.srp.members." + r},
                         {"crm_node", "--list"},
                         {"crm_node", "--list"}}));
        EXPECT_EQ(calls.back(), (ToolCall{"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_TEMP']"}))
            << "the remote node's rules go last";
    }
}

// Nothing reacts to the message here, so the offline wait, the membership wait and the removal
// rounds all run to their limits.
TEST_F(HaNodeOps, UnbindThatNeverTakesEffectFails)
{
    cluster.Answer("crm_node", "list", "16907945 nodeA member\n33685161 nodeB member\n");
    InAppliance(
        box,
        [] {
            HaClock clock;
            EXPECT_EQ(HAUnbindRemote("bye"), -1);
            // resize only appends, so this builds 301 pauses of 1 for the first wait, 301 more for
            // the second, then eleven of 30 between the twelve removal rounds.
            std::vector<unsigned> expected(301, 1);
            expected.resize(602, 1);
            expected.resize(613, 30);
            EXPECT_EQ(clock.pauses, expected);
        },
        std::chrono::seconds(240));
    EXPECT_TRUE(box.SyslogHas("Timed out on waiting remote offline: nodeB"));
    EXPECT_TRUE(box.SyslogHas("Timed out on waiting remote lost: nodeB"));
    EXPECT_TRUE(box.SyslogHas("Timed out on waiting remote info deleted: nodeB"));
    EXPECT_TRUE(box.SyslogHas("waiting remote offline:nodeB:3...."));
    EXPECT_EQ(Count({"crm", "-F", "node", "fence", "nodeB"}), 12u);
    // The membership wait lists 302 times around its 301 pauses, and each of the twelve removal
    // rounds lists once more.
    EXPECT_EQ(Count({"crm_node", "--list"}), 302u + 12u);
}

} // namespace
