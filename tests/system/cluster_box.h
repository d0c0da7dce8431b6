// A simulated two-node cluster in an appliance: the cluster package's
// configuration, this box's cluster host name, the running and active
// markers, the node-status file, the two daemons (processes the test starts,
// named by their pid files) and the cluster stack's stand-in tools.
#ifndef ZARN_TEST_CLUSTER_BOX_H
#define ZARN_TEST_CLUSTER_BOX_H

#include <string>
#include <string_view>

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
        box_.CopyIn(BuiltProgram("platform/cluster_stack/" + std::string(standin)), path);
    }
    // What a stand-in answers to "--<option>" (zarnha) or its file.
    void Answer(std::string_view tool, std::string_view name, std::string_view text) const
    {
        box_.MakeDir(std::string(kClusterScenario) + "/" + std::string(tool));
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
