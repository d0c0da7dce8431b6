// The node operations: the role check, standby, online, waiting for the
// local node and unbinding the remote one, each a poll of the cluster tools.
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "ha_seams.h"
#include "libcrm_internal.h"

using namespace zarn::ha::crm;

// Gives 1 only when HAIsRunning says exactly 1 and the marker file exists; a marker left behind
// while the cluster is down does not count.
int HAIsSafeMode()
{
    zarn::ha::PriorityRaise raise;
    return HAIsRunning() == 1 && ZARNLIBCFileExist(HA_SAFEMODE_MARKER) ? 1 : 0;
}

// The first test that matches decides, so the order matters: safe mode is reported before the
// node's own state is looked at, and a host where both kDummyEnd and kDummyStart are located is
// ACTIVE, not ACTIVE_STARTING.
int HANodeDummyCheck(int type)
{
    if (type != HA_NODE_LOCAL && type != HA_NODE_REMOTE) return HA_ROLE_NONE;
    if (HAIsRunning() == 0) return HA_ROLE_NONE;
    if (HAIsSafeMode() == 1) return HA_ROLE_SAFE_MODE;
    if (!Online(HAGetNodeState(type))) return HA_ROLE_NONE;
    char host[HA_HOSTNAME_SIZE] = {};
    if (HANodeHostGet(type, host, sizeof host) != 1) {
        HA_ERR_LOG("Failed to get node's hostname");
        return HA_ROLE_NONE;
    }
    if (HACrmResourceLocate(host, kDummyEnd)) return HA_ROLE_ACTIVE;
    if (HACrmResourceLocate(host, kDummyStart)) return HA_ROLE_ACTIVE_STARTING;
    if (PassiveResourcesOn(host)) return HA_ROLE_PASSIVE;
    return HA_ROLE_PASSIVE_NOT_READY;
}

int HALocalNodeDummyCheck()
{
    zarn::ha::PriorityRaise raise;
    return HANodeDummyCheck(HA_NODE_LOCAL);
}

// Returns 1 once nothing runs on the host any more and the local fail count is clear. The standby
// command is sent again after each check that still finds something running. With 1202 checks and
// a one-second sleep between them, the wait is 1201 seconds, about 20 minutes, plus the time the
// commands take.
int HACrmStandby(int node)
{
    constexpr int kChecks = 1202;
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return 0;
    HA_LOG(LOG_DEBUG, "%s %d", "HACrmStandby", node);
    const Args standby{HA_CRM, "node", "standby", host};
    Exec(standby);
    for (int check = 1;; ++check) {
        if (!RunsAny(host)) break;
        if (check == kChecks) {
            char marker[1024];
            // HASnprintf gives -1 for a name that does not fit, so a marker with a cut host name
            // is never made.
            if (HASnprintf(marker, sizeof marker, "%s-%s", HA_STANDBY_FAILED_MARKER, host) >= 0)
                ZARNLIBCFileTouch(marker);
            HA_ERR_LOG("crm standby timeout (host: %s)", host);
            Exec({HA_CRM, "-F", "node", "clearstate", host});
            return 0;
        }
        Exec(standby);
        zarn::ha::Sleep(std::chrono::seconds(1));
    }
    // An emptied host is not enough: a recorded failure still turns the result into 0.
    if (HACrmFailCountQuery(HA_NODE_LOCAL)) {
        HA_ERR_LOG("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

// Blocks until the node is online or retry 4 gives up. A node that never shows online costs four
// pauses, 40 seconds; one that shows online at each first look but drops again costs 90, as every
// second look adds a pause.
int HACrmNodeOnline(int node)
{
    constexpr std::chrono::seconds kPause{10};
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return 0;
    const int first = HAGetNodeState(node);
    // Having no cluster state counts as done here and in the loop: 1 is returned, and at this
    // point no command has been sent.
    if (NoClusterState(first) || Online(first)) {
        HA_LOG(LOG_DEBUG, "Remote node is online");
        return 1;
    }
    const Args online{HA_CRM, "node", "online", host};
    Exec({HA_CRM, "-F", "node", "clearstate", host});
    Exec(online);
    for (int retry = 0;; ++retry) {
        const int state = HAGetNodeState(node);
        bool again = false; // the online command was just issued once more
        if (Online(state)) {
            zarn::ha::Sleep(kPause);
            // Online has to hold over the pause; a node that drops out again within 10 seconds is
            // retried.
            if (Online(HAGetNodeState(node))) return 1;
            HA_LOG(LOG_NOTICE, "node online retry: %d", retry);
            if (retry == 3) {
                Exec(online);
                again = true;
            }
        } else if (NoClusterState(state)) {
            return 1;
        }
        if (!again && retry == 4) {
            HA_ERR_LOG("node online timeout: %d", HAGetNodeState(node));
            return 0;
        }
        zarn::ha::Sleep(kPause);
        Exec(online);
    }
}

// Waits in two stages: first for kDummyEnd to run on whichever node, then, if that is not this
// host, for the passive resources here. The limits are 161 pauses of 30 seconds (80.5 minutes) and
// 11 pauses (5.5 minutes). A fail count on the local node ends either stage with 0.
int HACrmWaitLocalReady()
{
    constexpr int kGroupChecks = 162, kPassiveChecks = 12;
    constexpr std::chrono::seconds kPause{30};
    char host[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, host, sizeof host) != 0) {
        HA_ERR_LOG("Failed to get local hostname");
        return 0;
    }
    for (int check = 1; !HACrmResourceIsRunning(kDummyEnd); ++check) {
        if (HACrmFailCountQuery(HA_NODE_LOCAL)) {
            HA_ERR_LOG("Local has failed operation");
            return 0;
        }
        if (check == kGroupChecks) {
            HA_ERR_LOG("Timed out on checking %s", kDummyEnd);
            // Running out of time here is not final: the checks of this host below still decide.
            break;
        }
        zarn::ha::Sleep(kPause);
    }
    if (HACrmResourceLocate(host, kDummyEnd)) return 1;
    for (int check = 1;; ++check) {
        if (PassiveResourcesOn(host)) return 1;
        if (HACrmFailCountQuery(HA_NODE_LOCAL)) {
            HA_ERR_LOG("Local has failed operation");
            return 0;
        }
        if (check == kPassiveChecks) break;
        zarn::ha::Sleep(kPause);
    }
    HA_ERR_LOG("Timed out on checking all end, try to online again");
    // The outcome of this attempt is dropped: the caller gets 0 even if the node comes online, and
    // has to wait anew to see it ready.
    HACrmNodeOnline(HA_NODE_LOCAL);
    return 0;
}

namespace {

constexpr int kWaitChecks = 302;

// Returns nothing, so a timeout after 302 reads, about five minutes, is logged and the caller
// carries on. Every state other than the two online ones ends the wait.
void WaitRemoteOffline(const char *remote)
{
    for (int i = 0;;) {
        const int state = HAGetNodeState(HA_NODE_REMOTE);
        if (i % 30 == 0) HA_LOG(LOG_NOTICE, "waiting remote offline:%s:%d....", remote, state);
        if (state != HA_NODE_STATE_ONLINE && state != HA_NODE_STATE_WARNING_ONLINE) return;
        if (++i >= kWaitChecks) {
            HA_ERR_LOG("Timed out on waiting remote offline: %s", remote);
            return;
        }
        zarn::ha::Sleep(std::chrono::seconds(1));
    }
}

// Leaves when the remote is out of the member list, when the list cannot be read, or after 302
// looks; the caller cannot tell these apart.
void WaitRemoteLost(const char *remote)
{
    for (int i = 0;;) {
        if (i % 30 == 0) HA_LOG(LOG_NOTICE, "waiting remote lost:%s...", remote);
        std::set<std::string> members;
        if (HACrmMembersGet(&members) == -1) {
            HA_ERR_LOG("Failed to get all locations");
            return;
        }
        if (!members.count(remote)) return;
        if (++i >= kWaitChecks) {
            HA_ERR_LOG("Timed out on waiting remote lost: %s", remote);
            return;
        }
        zarn::ha::Sleep(std::chrono::seconds(1));
    }
}

// One pass of removing the remote node's traces: true once it has stayed
// out of the member list over a pause.
bool RemoveRemoteTraces(const char *remote, const char *member_id)
{
    constexpr std::chrono::seconds kSettle{30};
    const std::string node_xml = "<node uname=\"" + XmlEscape(remote) + "\"/>";
    const std::string state_xml = "<node_state uname=\"" + XmlEscape(remote) + "\"/>";
    // The results of these commands are not looked at; the member list read afterwards is what
    // judges the pass. A command that finds its trace already removed by an earlier pass therefore
    // does no harm.
    Run({HA_CRM, "-F", "node", "fence", remote});
    Run({HA_CRM, "-F", "node", "clearstate", remote});
    Run({HA_CRM, "node", "delete", remote});
    Run({HA_CRM_NODE, "-R", member_id, "--force"});
    Run({HA_CIBADMIN, "--delete", "--obj_type", "nodes", "--crm_xml", node_xml});
    Run({HA_CIBADMIN, "--delete", "--obj_type", "status", "--crm_xml", state_xml});
    Run({HA_COROSYNC_OBJCTL, "-d", std::string("runtime.totem.pg.mrp.srp.members.") + remote});
    std::set<std::string> members;
    if (HACrmMembersGet(&members) == -1) {
        HA_ERR_LOG("Failed to get all locations");
        return false;
    }
    if (members.count(remote)) return false;
    zarn::ha::Sleep(kSettle);
    std::set<std::string> later;
    if (HACrmMembersGet(&later) == -1) {
        HA_ERR_LOG("Failed to get all locations");
        // The first list, known to lack the remote, stands in for the unreadable one, so the pass
        // still counts as a success.
        later = members;
    }
    return !later.count(remote);
}

} // namespace

// Returns 0 once a pass of RemoveRemoteTraces succeeds, -1 on bad input or after 12 failed passes.
int HAUnbindRemote(const char *text)
{
    constexpr int kPasses = 12;
    constexpr std::chrono::seconds kPause{30};
    HA_LOG(LOG_WARNING, "HAUnbindRemote");
    // Runs on every way out, the early -1 returns included, so the remote's constraints are
    // removed even when nothing else was done.
    zarn::Cleanup rules = [] { HACrmConstraintRemoveAll(HA_NODE_REMOTE); };
    char remote[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_REMOTE_HOST, 0, remote, sizeof remote) != 0) {
        HA_ERR_LOG("Failed to get remote hostname");
        return -1;
    }
    if (!remote[0]) {
        HA_LOG(LOG_WARNING, "No remote already");
        return -1;
    }
    // The name becomes a command argument and the tail of an object key below; the check keeps out
    // an empty name, a leading '-' and anything but letters, digits and '-'.
    if (!HAHostnameIsValid(remote)) {
        HA_ERR_LOG("Invalid remote hostname");
        return -1;
    }
    char message[1024];
    if (!text || HASnprintf(message, sizeof message, "UNBIND  %s", text) < 0) {
        HA_ERR_LOG("Failed to prepare ais msg [%s]", text ? text : "");
        return -1;
    }
    char link[20] = {};
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, link, sizeof link) != 0) return -1;
    // One exact address picks the first id; any other value, an empty one included, gets the
    // second.
    const char *member_id = std::strcmp(link, "169.254.1.1") == 0 ? "16907945" : "33685161";
    Run({HA_CRM_NODE, "--node", remote, "--mesg", message});
    WaitRemoteOffline(remote);
    WaitRemoteLost(remote);
    for (int pass = 1; pass <= kPasses; ++pass) {
        if (RemoveRemoteTraces(remote, member_id)) return 0;
        if (pass < kPasses) zarn::ha::Sleep(kPause);
    }
    HA_ERR_LOG("Timed out on waiting remote info deleted: %s", remote);
    return -1;
}
