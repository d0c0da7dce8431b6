// A simulated two-node cluster in an appliance: the cluster package's
// configuration, this box's cluster host name, the running and active
// markers, the node-status file, the two daemons (processes the test starts,
// named by their pid files) and the cluster stack's stand-in tools.
#ifndef ZARN_TEST_CLUSTER_BOX_H
#define ZARN_TEST_CLUSTER_BOX_H

#include <string>
#include <string_view>
#include <vector>

#include "system/appliance.h"
#include "system/must.h"

namespace zarn::test {

// Where the stand-ins keep their scenario and what they were asked.
inline constexpr const char kClusterScenario[] = "/run/platform/cluster";

// host0 "nodeA", host1 "nodeB", with their replication and public addresses.
inline constexpr const char kClusterConf[] = "drbd_if=\"eth1\"\n"
                                             "drbd_ip0=\"169.254.1.1\"\n"
                                             "drbd_ip1=\"169.254.1.2\"\n"
                                             "host0=\"nodeA\"\n"
                                             "host1=\"nodeB\"\n"
                                             "ip0=\"10.0.0.1\"\n"
                                             "ip1=\"10.0.0.2\"\n"
                                             "corosync_key=\"s3cr3tkey\"\n"
                                             "ha_if3=\"eth3\"\n"
                                             "mac0_2=\"00:11:22:33:44:55\"\n"
                                             "mac1_2=\"66:77:88:99:aa:bb\"\n"
                                             "is_hybrid=\"false\"\n";

// One call of a stand-in: the tool's name, then its arguments.
using ToolCall = std::vector<std::string>;

// The calls recorded in the scenario's "calls" file (record.sh), in order;
// with a tool name only that tool's.
inline std::vector<ToolCall> ParseToolCalls(const std::string &text, std::string_view tool = {})
{
    std::vector<ToolCall> calls;
    ToolCall call;
    std::string field;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            call.push_back(field);
            field.clear();
        } else if (text[i] == '\n' && field.empty()) {
            if (!call.empty() && (tool.empty() || call[0] == tool)) calls.push_back(call);
            call.clear();
        } else {
            field += text[i];
        }
    }
    return calls;
}

// Where the cluster package installs the cluster stack's tools.
inline constexpr const char kStackBin[] = "/var/packages/Twinfold/target/usr/bin/";
inline constexpr const char kAddressAgent[] = "/var/packages/Twinfold/target/lib/ocf/resource.d/zarnova/IPaddr2";

class ClusterBox {
public:
    explicit ClusterBox(Appliance &box) : box_(box)
    {
        box_.LayOutSystem();
        box_.MakeDir("/tmp/ha");
        box_.MakeDir("/run/zarnsdk/lock"); // the core library's lock files
        box_.MakeDir(kClusterScenario);
        Conf(kClusterConf);
        Self("nodeA");
    }
    void Conf(std::string_view text) const { box_.WriteFile("/usr/zarn/etc/packages/Twinfold/ha.conf", text); }
    // The host name this box joined the cluster with.
    void Self(std::string_view name) const { box_.WriteFile("/tmp/.ha.hostname.original", name); }
    void Running(bool on = true) const
    {
        if (on) {
            box_.WriteFile("/tmp/.ha.running", "");
        } else {
            box_.Remove("/tmp/.ha.running");
        }
    }
    void Active(bool on = true) const
    {
        if (on) {
            box_.WriteFile("/tmp/ha_role_active", "");
        } else {
            box_.Remove("/tmp/ha_role_active");
        }
    }
    void NodeStatus(std::string_view text) const { box_.WriteFile("/tmp/ha/ha_node_status", text); }
    // A live daemon: a process of the appliance named by the pid file.
    void Daemon(std::string_view pid_file) const
    {
        Must(box_.Sh("sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + std::string(pid_file)), "start a daemon");
    }
    // A stale pid file: its process has ended.
    void StaleDaemon(std::string_view pid_file) const
    {
        Must(box_.Sh("sh -c 'exit 0' & wait $!; echo $! > " + std::string(pid_file)), "stale pid file");
    }
    // Running, active, both daemons alive and both nodes online.
    void Healthy() const
    {
        Running();
        Active();
        Daemon("/var/run/corosync.pid");
        Daemon("/var/run/pacemaker.pid");
        NodeStatus("nodeA: ONLINE\nnodeB: ONLINE\n");
    }
    // A stand-in of the cluster stack at an appliance path.
    void Tool(std::string_view standin, std::string_view path) const
    {
        box_.CopyIn(BuiltProgram("platform/cluster_stack/record.sh"), std::string(kClusterScenario) + "/record.sh",
                    0644);
        box_.CopyIn(BuiltProgram("platform/cluster_stack/" + std::string(standin)), path);
    }
    // Every tool of the cluster stack where the package puts it.
    void Stack() const
    {
        Tool("crm", std::string(kStackBin) + "crm");
        Tool("crm_node", std::string(kStackBin) + "crm_node");
        for (const char *t : {"cibadmin", "crm_resource", "corosync-objctl"})
            Tool("cluster_tool", std::string(kStackBin) + t);
        Tool("cluster_tool", kAddressAgent);
    }
    // The hosts crm_resource names for a resource ("" none: exit 234).
    void Locate(std::string_view resource, std::string_view hosts) const
    {
        Answer("crm_resource/locate", resource, hosts);
    }
    // A tool's exit status (cluster_tool and crm_node).
    void Status(std::string_view tool, int status) const { Answer(tool, "status", std::to_string(status) + "\n"); }
    // Shell text run inside the tool, with its arguments, before it answers.
    void Hook(std::string_view tool, std::string_view script) const
    {
        box_.WriteFile(std::string(kClusterScenario) + "/" + std::string(tool) + ".hook", script);
    }
    std::vector<ToolCall> Calls(std::string_view tool = {}) const
    {
        const std::string path = std::string(kClusterScenario) + "/calls";
        return box_.Exists(path) ? ParseToolCalls(box_.ReadFile(path), tool) : std::vector<ToolCall>{};
    }
    void ClearCalls() const { box_.Remove(std::string(kClusterScenario) + "/calls"); }
    // What a stand-in answers to "--<option>" (zarnha) or its file.
    void Answer(std::string_view tool, std::string_view name, std::string_view text) const
    {
        const std::string full = std::string(kClusterScenario) + "/" + std::string(tool) + "/" + std::string(name);
        box_.MakeDir(full.substr(0, full.rfind('/')));
        box_.WriteFile(std::string(kClusterScenario) + "/" + std::string(tool) + "/" + std::string(name), text);
    }
    std::string Asked(std::string_view tool) const
    {
        const std::string path = std::string(kClusterScenario) + "/" + std::string(tool) + ".args";
        return box_.Exists(path) ? box_.ReadFile(path) : "";
    }

private:
    Appliance &box_;
};

} // namespace zarn::test

#endif
