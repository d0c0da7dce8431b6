// The cluster-stack command layer: the exact command lines, XPath queries
// and constraint XML it hands the cluster tools (recorded by the stand-ins),
// its run-and-verify loop, and its reading of the tools' answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/ha_clock.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::HaClock;
using zarn::test::InAppliance;
using zarn::test::ToolCall;
using Calls = std::vector<ToolCall>;

// This file stays behind once a call is over, so finding it shows that the lock file was opened,
// not that the lock is still held.
const std::string kLocked = "/tmp/ha/.ha.crm_operation.lock";

// Builds the expected record of one cibadmin run. The program name goes first because the recorded
// calls carry it as element 0, ahead of the arguments.
ToolCall Cib(std::initializer_list<std::string> args)
{
    ToolCall c{"cibadmin"};
    c.insert(c.end(), args);
    return c;
}

class HaCrm : public ::testing::Test {
protected:
    void SetUp() override
    {
        cluster.Healthy();
        cluster.Stack();
    }
    Appliance box;
    // Declared after box because it is constructed from it. Swapping the two members would hand it
    // an object that does not exist yet.
    ClusterBox cluster{box};
};

// The checker is passed as a plain function and cannot capture, so its state lives in these
// globals. The test resets both before a run.
int g_checks = 0;
int g_confirm_at = 0; // the check that confirms; 0 never
bool CountingChecker(const char *name)
{
    ++g_checks;
    // The counter is raised before the comparison, so checks number from 1 and a g_confirm_at of 0
    // can never match. The name is compared too, which proves that HACrmRunAndCheck hands its
    // first argument through to the checker.
    return std::string(name) == "thing" && g_checks == g_confirm_at;
}

TEST_F(HaCrm, RunAndCheckRunsTheCommandUntilTheCheckerConfirms)
{
    struct Case {
        int confirm_at, result, runs;
        std::vector<unsigned> pauses;
    };
    // The result is 1 for confirmed and 0 for given up, unlike the 0 and -1 of the wrappers tested
    // below. Pauses fall between runs and not after the last: confirmation at check 3 means 3 runs
    // and 2 pauses of 3, and no confirmation means 5 runs and 4 pauses.
    const Case cases[] = {
        {1, 1, 1, {}},
        {3, 1, 3, {3, 3}},
        {0, 0, 5, {3, 3, 3, 3}},
    };
    for (const auto &c : cases) {
        // Recorded calls pile up across cases, so without this the count at the end of the loop
        // would include earlier runs.
        cluster.ClearCalls();
        InAppliance(box, [&] {
            HaClock clock;
            g_checks = 0;
            g_confirm_at = c.confirm_at;
            char *const argv[] = {const_cast<char *>(HA_CRM), const_cast<char *>("configure"), nullptr};
            EXPECT_EQ(HACrmRunAndCheck("thing", CountingChecker, true, argv), c.result);
            EXPECT_EQ(clock.pauses, c.pauses);
            EXPECT_EQ(g_checks, c.runs);
        });
        // The counting checker starts no tool itself, so the recorded calls are the command's own
        // runs, one for each check.
        EXPECT_EQ(cluster.Calls().size(), static_cast<size_t>(c.runs)) << c.confirm_at;
    }
    EXPECT_TRUE(box.SyslogHas("check thing timeout"));
}

TEST_F(HaCrm, ManagedFlagOfTheAddressIsSetAndVerifiedUnderTheLock)
{
    const ToolCall unmanage{"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta",
                            "--parameter-value", "false"};
    // The same query serves both directions. It looks for the value false, so a match confirms an
    // unmanage and refutes a manage.
    const ToolCall query = Cib({"-Ql", "--xpath",
                                "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                                "@value=\"false\"]"});
    // The query matches (status 0): the address is unmanaged.
    InAppliance(box, [] {
        // The unmanage accounts for the set command and the first query, and HACrmIsIpUnmanaged
        // for the second query. That gives the three calls expected below.
        EXPECT_EQ(HACrmUnmanageIp(), 0);
        EXPECT_TRUE(HACrmIsIpUnmanaged());
    });
    EXPECT_EQ(cluster.Calls(), (Calls{unmanage, query, query}));
    EXPECT_TRUE(box.Exists(kLocked));
    EXPECT_TRUE(box.SyslogHas("HA crm unmanage IP"));

    // Asked to manage while the flag stays false: five runs, a failure.
    cluster.ClearCalls();
    InAppliance(box, [] {
        HaClock clock;
        // cibadmin still exits 0, so the query for false keeps matching and the manage is never
        // confirmed. Five rounds of set and query follow, with four pauses between them.
        EXPECT_EQ(HACrmManageIp(), -1);
        EXPECT_EQ(clock.pauses.size(), 4u);
    });
    // Managing differs from unmanaging in the last argument alone, so the expected call is a copy
    // with that element replaced.
    ToolCall manage = unmanage;
    manage.back() = "true";
    EXPECT_EQ(cluster.Calls(), (Calls{manage, query, manage, query, manage, query, manage, query, manage, query}));
    EXPECT_TRUE(box.SyslogHas("check IP timeout"));

    // Status 1 stands for a query without a match. The flag is then no longer false, and one round
    // is enough to confirm the manage.
    cluster.Status("cibadmin", 1);
    cluster.ClearCalls();
    InAppliance(box, [] { EXPECT_EQ(HACrmResourceManagedSet(true), 0); });
    EXPECT_EQ(cluster.Calls(), (Calls{manage, query}));
}

TEST_F(HaCrm, ConstraintsAreAddedAndRemovedByTheirXml)
{
    // The score -INFINITY bars DUMMY_START from the named node. The node name comes from the
    // cluster conf, where the remote host is nodeB, while the id of this rule carries no host.
    const std::string xml = "<configuration ><constraints ><rsc_location id=\"RULE_TEMP\" node=\"nodeB\" "
                            "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>";
    // After the create, the query exits 0, which means the constraint is there, so the add is
    // confirmed in the first round.
    InAppliance(box, [] { EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_RULE_TEMP), 0); });
    EXPECT_EQ(cluster.Calls(), (Calls{Cib({"--create", "-X", xml}), {"cibadmin", "-Ql", "--xpath",
                                                                      "//rsc_location[@id='RULE_TEMP']"}}));
    EXPECT_TRUE(box.SyslogHas("Add constraint RULE_TEMP on node nodeB"));
    EXPECT_TRUE(box.Exists(kLocked));

    // Any add but 1 removes; the constraint still there after five checks
    // is a failure.
    cluster.ClearCalls();
    InAppliance(box, [] {
        HaClock clock;
        // For a removal the same exit status 0 means the constraint is still present. Five rounds
        // of delete and check make the 10 calls counted below. RULE_SB has the host appended to
        // its id, hence RULE_SB_nodeA for the local node.
        EXPECT_EQ(HACrmConstraintSet(2, HA_NODE_LOCAL, HA_RULE_SB), -1);
    });
    const ToolCall del = Cib({"--delete", "--xpath", "//rsc_location[@id='RULE_SB_nodeA']"});
    const ToolCall check = Cib({"-Ql", "--xpath", "//rsc_location[@id='RULE_SB_nodeA']"});
    EXPECT_EQ(cluster.Calls().size(), 10u);
    EXPECT_EQ(cluster.Calls()[0], del);
    EXPECT_EQ(cluster.Calls()[1], check);
    EXPECT_TRUE(box.SyslogHas("Remove constraint RULE_SB_nodeA"));

    // The status applies to the deletes as well as the checks. The removal still returns 0, so
    // success is judged by the check finding nothing and not by the exit status of the delete.
    cluster.Status("cibadmin", 1);
    cluster.ClearCalls();
    InAppliance(box, [] { EXPECT_EQ(HACrmConstraintRemoveAll(HA_NODE_REMOTE), 0); });
    std::vector<std::string> removed;
    // A delete is recorded as cibadmin, --delete, --xpath and the XPath, so the path is element 3.
    // The checks in between are skipped.
    for (const auto &c : cluster.Calls("cibadmin"))
        if (c[1] == "--delete") removed.push_back(c[3]);
    // The comparison pins the order of removal as well as the set. RULE_SB comes seventh here,
    // whereas the combined query of HACrmNodeHasRules names it last.
    EXPECT_EQ(removed, (std::vector<std::string>{
                           "//rsc_location[@id='RULE_SYNC_DONE']", "//rsc_location[@id='RULE_CONF_SYNC_DONE']",
                           "//rsc_location[@id='RULE_SPACE_SYNC']", "//rsc_location[@id='RULE_SERV_FAIL']",
                           "//rsc_location[@id='RULE_MEMSIZE']", "//rsc_location[@id='RULE_PING_SERVER']",
                           "//rsc_location[@id='RULE_SB_nodeB']", "//rsc_location[@id='RULE_VER_MISMATCH']",
                           "//rsc_location[@id='RULE_TEMP']"}));
    EXPECT_TRUE(box.SyslogHas("crm remove constraint: 2"));
}

TEST_F(HaCrm, RuleIdsAndRuleQueries)
{
    InAppliance(box, [] {
        char id[HA_CRM_ID_SIZE] = "untouched";
        EXPECT_TRUE(HACrmRuleIdGet(id, HA_RULE_SB, "nodeB"));
        EXPECT_STREQ(id, "RULE_SB_nodeB");
        // A null host is accepted for a rule whose id does not contain one. For HA_RULE_SB the
        // same null is refused below.
        EXPECT_TRUE(HACrmRuleIdGet(id, HA_RULE_CONF_SYNC_DONE, nullptr));
        EXPECT_STREQ(id, "RULE_CONF_SYNC_DONE");
        // Puts the marker back, since the successful calls above overwrote the buffer. The check
        // after the four refusals then shows that a refused call writes nothing.
        std::strcpy(id, "untouched");
        EXPECT_FALSE(HACrmRuleIdGet(id, HA_RULE_NONE, "nodeB"));
        EXPECT_FALSE(HACrmRuleIdGet(id, 10, "nodeB"));
        EXPECT_FALSE(HACrmRuleIdGet(id, -1, "nodeB"));
        EXPECT_FALSE(HACrmRuleIdGet(id, HA_RULE_SB, nullptr));
        EXPECT_STREQ(id, "untouched");
        // An id built from a 1100-character host is refused instead of being cut short. This comes
        // after the check of the marker, so the buffer's content after such a refusal is not
        // pinned down.
        const std::string long_host(1100, 'a');
        EXPECT_FALSE(HACrmRuleIdGet(id, HA_RULE_SB, long_host.c_str()));

        EXPECT_TRUE(HACrmRuleExists(HA_NODE_LOCAL, HA_RULE_SB));
        EXPECT_TRUE(HACrmNodeHasRules(HA_NODE_REMOTE));
        EXPECT_TRUE(HACrmIsNodeExist(HA_NODE_LOCAL));
        EXPECT_TRUE(HACrmFailCountQuery(HA_NODE_REMOTE));
        EXPECT_EQ(HACrmCibEpochBump(), 0);
    });
    // HACrmRuleExists matches id and node together and asks without --local, while the other three
    // queries pass it. The combined query puts the nine ids in brackets before adding the node
    // condition; without the brackets, "and" would bind to the last id alone. The epoch is raised
    // by passing the text admin_epoch++ literally, so no current value is read first.
    EXPECT_EQ(cluster.Calls(),
              (Calls{Cib({"--query", "--xpath", "//rsc_location[@id=\"RULE_SB_nodeA\" and @node=\"nodeA\"]"}),
                     Cib({"--query", "--local", "--xpath",
                          "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or "
                          "@id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
                          "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or "
                          "@id=\"RULE_SB_nodeB\") and (@node=\"nodeB\")]"}),
                     Cib({"--query", "--local", "--xpath", "//node[@id=\"nodeA\"]"}),
                     Cib({"--query", "--local", "--xpath",
                          "//node_state[@id=\"nodeB\"]//nvpair[contains(@id,\"fail-count\")]"}),
                     Cib({"--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>"})}));
    EXPECT_TRUE(box.SyslogHas("Query node existence with XPath: //node[@id=\"nodeA\"]"));

    // No passive node: nothing is asked about the remote one.
    cluster.Conf("host0=\"nodeA\"\nhost1=\"\"\n");
    // The conf was just replaced. Dropping the cache keeps host names stored from the earlier conf
    // from being used.
    box.Remove(HA_CONF_CACHE_PATH);
    cluster.NodeStatus("nodeA: ONLINE\n");
    cluster.ClearCalls();
    InAppliance(box, [] {
        // Stops the test if the new conf did not take effect, since the false below would then say
        // nothing about a missing passive node.
        ASSERT_EQ(HAGetClusterStatus(), HA_CLUSTER_NO_PASSIVE);
        EXPECT_FALSE(HACrmRuleExists(HA_NODE_REMOTE, HA_RULE_TEMP));
    });
    EXPECT_TRUE(cluster.Calls().empty());
}

TEST_F(HaCrm, HostNamesThatCouldBreakAQueryReachNoTool)
{
    // These names hold characters with a meaning of their own in a quoted XPath value or an
    // argument list: quotes that would end the value, a space, a bracket with a union, and a
    // leading hyphen that could pass for an option.
    for (const char *host : {"node\\\"B", "nodeB' or '1'='1", "node B", "nodeB]|//x", "-nodeB"}) {
        std::string conf = zarn::test::kClusterConf;
        // The 13 is the length of host1="nodeB": 6 characters up to the equals sign and 7 for the
        // quoted name. The default conf must contain exactly this text, otherwise find returns
        // npos and replace throws.
        conf.replace(conf.find("host1=\"nodeB\""), 13, std::string("host1=\"") + host + "\"");
        cluster.Conf(conf);
        box.Remove(HA_CONF_CACHE_PATH);
        cluster.ClearCalls();
        InAppliance(box, [] {
            EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_RULE_SB), -1);
            // The id of RULE_TEMP has no host in it, but the query also compares the node, so the
            // host name matters here too.
            EXPECT_FALSE(HACrmRuleExists(HA_NODE_REMOTE, HA_RULE_TEMP));
            EXPECT_FALSE(HACrmNodeHasRules(HA_NODE_REMOTE));
            EXPECT_FALSE(HACrmIsNodeExist(HA_NODE_REMOTE));
            EXPECT_FALSE(HACrmFailCountQuery(HA_NODE_REMOTE));
            // Both calls return 0 although no tool ran. For HACrmConstraintSet, by contrast, 0 is
            // the confirmed case and a refusal gives -1.
            EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
            EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 0);
            // The last two calls take no node. They show that a rule id or resource name passed in
            // directly is held to the same standard as a configured host.
            EXPECT_FALSE(HACrmLocationExists("RULE'] | //*['"));
            EXPECT_FALSE(HACrmHasTargetRole("DRBD\"]"));
        });
        EXPECT_EQ(cluster.Calls(), Calls{}) << host;
    }
    EXPECT_TRUE(box.SyslogHas("Invalid host name of node type 2"));
}

TEST_F(HaCrm, LocateOutputGivesTheHostsOfAResource)
{
    cluster.Hook("crm_resource", "cat /run/platform/cluster/locate.out\n"
                                 "read -r st < /run/platform/cluster/locate.status\n"
                                 "[ \"$st\" = signal ] && kill -9 $$\n"
                                 "exit $st\n");
    struct Case {
        const char *out, *status;
        bool any, on_a, on_b, logged;
    };
    // The host is the first word after the colon, so "nodeB Master" gives nodeB, and several lines
    // give several hosts. Statuses 0 and 234 pass without a log line. With status 1 or a signal
    // the output is ignored, even though it names nodeA, and the failure is logged. The last case
    // has lines that name no host in the expected form and yields none.
    const Case cases[] = {
        {"resource R is running on: nodeA\n", "0", true, true, false, false},
        {"resource R is running on: nodeA\nresource R is running on: nodeB\n", "0", true, true, true, false},
        {"  resource R is running on: nodeB Master  \n\n", "0", true, false, true, false},
        {"", "234", false, false, false, false},
        {"resource R is NOT running\n", "234", false, false, false, false},
        {"resource R is running on: nodeA\n", "1", false, false, false, true},
        {"resource R is running on: nodeA\n", "signal", false, false, false, true},
        {"no colon here\nx:\ny:z\n", "0", false, false, false, false},
    };
    for (const auto &c : cases) {
        box.WriteFile("/run/platform/cluster/locate.out", c.out);
        box.WriteFile("/run/platform/cluster/locate.status", std::string(c.status) + "\n");
        // The log keeps growing over the cases. Remembering its length here limits the search
        // below to lines this case added.
        const size_t lines = box.Syslog().size();
        cluster.ClearCalls();
        InAppliance(box, [&] {
            EXPECT_EQ(HACrmResourceIsRunning("R"), c.any) << c.out << c.status;
            EXPECT_EQ(HACrmResourceLocate("nodeA", "R"), c.on_a) << c.out << c.status;
            EXPECT_EQ(HACrmResourceLocate("nodeB", "R"), c.on_b) << c.out << c.status;
        });
        EXPECT_EQ(cluster.Calls()[0], (ToolCall{"crm_resource", "--resource", "R", "--locate"}));
        bool logged = false;
        const auto all = box.Syslog();
        for (size_t i = lines; i < all.size(); ++i)
            logged = logged || all[i].find("Failed to get resource location of R") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.out << c.status;
    }

    cluster.ClearCalls();
    cluster.StaleDaemon("/var/run/pacemaker.pid");
    InAppliance(box, [] {
        // Both calls return before any tool is started, the first for want of running daemons and
        // the second because of the null resource. The error code belongs to the second.
        EXPECT_FALSE(HACrmResourceIsRunning("R")) << "no cluster daemons: nothing runs";
        EXPECT_FALSE(HACrmResourceLocate("nodeA", nullptr));
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
    EXPECT_TRUE(cluster.Calls().empty());
}

TEST_F(HaCrm, MembersAreTheListedNodesNotLost)
{
    struct Case {
        const char *list;
        int status, count;
        std::set<std::string> names;
    };
    // The count equals the size of the set. In the third case the line with two spaces before
    // nodeB and the line without a state are both passed over, while surrounding blanks on the
    // nodeA line do no harm. An empty list with status 0 is a valid answer of 0 members, but a
    // failing tool gives -1.
    const Case cases[] = {
        {"16907945 nodeA member\n33685161 nodeB member\n", 0, 2, {"nodeA", "nodeB"}},
        {"16907945 nodeA member\n33685161 nodeB lost\n", 0, 1, {"nodeA"}},
        {"\n  16907945 nodeA member  \n16907945  nodeB member\n1 nodeC\n", 0, 1, {"nodeA"}},
        {"", 0, 0, {}},
        {"16907945 nodeA member\n", 1, -1, {"untouched"}},
    };
    for (const auto &c : cases) {
        cluster.Answer("crm_node", "list", c.list);
        cluster.Answer("crm_node", "list.status", std::to_string(c.status));
        InAppliance(box, [&] {
            // The seeded name tells two outcomes apart: a successful call replaces the content,
            // even with nothing, and a failed one leaves the caller's set as it was.
            std::set<std::string> names{"untouched"};
            EXPECT_EQ(HACrmMembersGet(&names), c.count) << c.list;
            EXPECT_EQ(names, c.names) << c.list;
        });
    }
    EXPECT_EQ(cluster.Calls("crm_node").back(), (ToolCall{"crm_node", "--list"}));
}

TEST_F(HaCrm, AddressAgentSeesOcfRootWhichIsPutBackAfterwards)
{
    // Stores the variable as the agent sees it, without a newline, so that the file can be
    // compared exactly. A later run overwrites the value of an earlier one.
    cluster.Hook("IPaddr2", "printf '%s' \"$OCF_ROOT\" > /run/platform/cluster/ocf_root.seen\n");
    InAppliance(box, [] {
        ::unsetenv("OCF_ROOT");
        // The argument true stops the address and false starts it, as the recorded calls below
        // show.
        EXPECT_TRUE(HAIPaddr2Run(true));
        EXPECT_EQ(std::getenv("OCF_ROOT"), nullptr) << "unset before, unset after";
        ::setenv("OCF_ROOT", "/elsewhere", 1);
        EXPECT_TRUE(HAIPaddr2Run(false));
        EXPECT_STREQ(std::getenv("OCF_ROOT"), "/elsewhere");
    });
    // This is what the second run saw. The caller's OCF_ROOT was /elsewhere at that point, so the
    // agent's value replaces one that is already set and does not merely fill a gap.
    EXPECT_EQ(box.ReadFile("/run/platform/cluster/ocf_root.seen"), "/var/packages/Twinfold/target/lib/ocf");
    EXPECT_EQ(cluster.Calls(), (Calls{{"IPaddr2", "stop"}, {"IPaddr2", "start"}}));
    cluster.Status("IPaddr2", 1);
    InAppliance(box, [] { EXPECT_FALSE(HAIPaddr2Run(true)); });
    EXPECT_TRUE(box.SyslogHas("Failed to stop IP, funcRet = 1"));
}

TEST_F(HaCrm, AddressRestartUnmanagesStopsStartsAndManages)
{
    // The managed-flag query follows the last value crm_resource set.
    cluster.Hook("crm_resource", "case \"$*\" in\n"
                                 "*'--parameter-value false') echo 0 > /run/platform/cluster/unmanaged ;;\n"
                                 "*'--parameter-value true') echo 1 > /run/platform/cluster/unmanaged ;;\n"
                                 "esac\n");
    // The stored number becomes the exit status: 0 after an unmanage, so the query for false
    // matches, and 1 after a manage, so it does not.
    cluster.Hook("cibadmin", "read -r st < /run/platform/cluster/unmanaged; exit $st\n");
    const ToolCall query = Cib({"-Ql", "--xpath",
                                "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                                "@value=\"false\"]"});
    const ToolCall set{"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta",
                       "--parameter-value"};
    auto with = [&](const char *v) {
        ToolCall c = set;
        c.push_back(v);
        return c;
    };
    InAppliance(box, [] { EXPECT_EQ(HAIpRestart(), 0); });
    // The address agent runs strictly between a confirmed unmanage and the manage. If the cluster
    // still managed the address during the stop, it could react to it by itself.
    EXPECT_EQ(cluster.Calls(), (Calls{with("false"), query, {"IPaddr2", "stop"}, {"IPaddr2", "start"},
                                      with("true"), query}));
    EXPECT_FALSE(box.Exists(HA_SKIP_HOSTNAME_FLAG));

    // A stop that fails leaves the address unmanaged, and the flag goes.
    cluster.Status("IPaddr2", 1);
    // Leaves a trace if the flag file exists while the agent runs. Looking afterwards would not
    // do, because the flag is gone again by the time HAIpRestart returns. The macro has to be a
    // string literal for this concatenation to compile.
    cluster.Hook("IPaddr2", "[ -f " HA_SKIP_HOSTNAME_FLAG " ] && echo present > /run/platform/cluster/flag.seen\n");
    cluster.ClearCalls();
    InAppliance(box, [] {
        EXPECT_EQ(HAIpRestart(), -1);
        EXPECT_TRUE(HACrmIsIpUnmanaged());
    });
    // The final query comes from the HACrmIsIpUnmanaged call in the test. The restart itself ends
    // at the failed stop, with neither a start nor a manage after it.
    EXPECT_EQ(cluster.Calls(), (Calls{with("false"), query, {"IPaddr2", "stop"}, query}));
    EXPECT_EQ(box.ReadFile("/run/platform/cluster/flag.seen"), "present\n");
    EXPECT_FALSE(box.Exists(HA_SKIP_HOSTNAME_FLAG));
    EXPECT_TRUE(box.SyslogHas("Failed to stop ip"));

    // The cluster keeps managing the address: it is not stopped behind its back.
    cluster.Hook("cibadmin", "exit 1\n");
    cluster.ClearCalls();
    InAppliance(box, [] {
        HaClock clock;
        EXPECT_EQ(HAIpRestart(), -1);
    });
    EXPECT_TRUE(cluster.Calls("IPaddr2").empty());
    // All five are attempts to unmanage. The query never matches, so the restart gives up before
    // it touches the address.
    EXPECT_EQ(cluster.Calls("crm_resource").size(), 5u);
    EXPECT_FALSE(box.Exists(HA_SKIP_HOSTNAME_FLAG));
}

TEST_F(HaCrm, StateCleanRunsItsSevenStepsInOrder)
{
    cluster.Status("cibadmin", 1); // nothing matches: every step confirms at once
    InAppliance(box, [] { EXPECT_EQ(HACrmStateClean(), 0); });
    Calls changes;
    // Leaves out the verifying queries, so what remains is the sequence of changes.
    for (const auto &c : cluster.Calls())
        if (c[0] != "cibadmin") changes.push_back(c);
    // Deleting the parameter removes the setting altogether, unlike the managed flag above, which
    // is set to true or false.
    auto drop = [](const char *r, const char *what) {
        return ToolCall{"crm_resource", "--resource", r, "--delete-parameter", what, "--meta"};
    };
    EXPECT_EQ(changes, (Calls{{"crm", "configure", "delete", "cli-standby-DUMMY_START"},
                              {"crm", "configure", "delete", "cli-prefer-DUMMY_START"},
                              drop("INFO_SET", "target-role"), drop("CONF_SYNC", "target-role"),
                              drop("CHECKPOINT_LAST", "target-role"), drop("DRBD", "target-role"),
                              drop("DRBD", "is-managed")}));
    const Calls checks = cluster.Calls("cibadmin");
    // One check for each of the seven steps means that none was repeated. It has to be an ASSERT
    // because the lines below index into the list.
    ASSERT_EQ(checks.size(), 7u);
    EXPECT_EQ(checks[0], Cib({"-Ql", "--xpath", "//rsc_location[@id='cli-standby-DUMMY_START']"}));
    // Index 2 is the first parameter step, after the two constraint deletions. Its query names no
    // value, so a target-role of any value would count as still present.
    EXPECT_EQ(checks[2], Cib({"-Ql", "--xpath",
                              "//nvpair[@id=\"INFO_SET-meta_attributes-target-role\" and @name=\"target-role\"]"}));
    EXPECT_TRUE(box.Exists(kLocked));
}

} // namespace
