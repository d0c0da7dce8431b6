/*
 * Works out the state of each cluster node, and from both nodes the state of the cluster. A node
 * type is first resolved to one of two configured host names, for which the local and remote types
 * need this box's own name. That name is looked up in the status file, its status words become
 * bits, and the bits become one state. HAGetClusterStatus combines the states of host 0 and host
 * 1, and HAIsClusterHealthy reduces the result to a number. Nothing is cached, so each call reads
 * configuration and file again.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "ha_internal.h"
#include "zarn/trusted_file.h"

namespace {

struct CrmWord {
    const char *word;
    int bit;
};
// The words are searched as substrings, in upper case only. None of them contains another, so
// OFFLINE does not also set the ONLINE bit.
constexpr CrmWord kCrmWords[] = {
    {"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE}, {"OFFLINE", HA_CRM_OFFLINE},
    {"STANDBY", HA_CRM_STANDBY}, {"ONFAIL", HA_CRM_ONFAIL}, {"PENDING", HA_CRM_PENDING},
};

// This box's name and the two configured ones; a failed read leaves a name
// empty.
struct Names {
    char self[HA_HOSTNAME_SIZE] = {};
    char host0[HA_HOSTNAME_SIZE] = {};
    char host1[HA_HOSTNAME_SIZE] = {};
};

void ReadNames(Names &n)
{
    if (HAGetOriginalHostname(n.self) <= 0) {
        HA_ERR_LOG("Failed to get host name");
        n.self[0] = '\0';
    }
    if (HAConfGet(HA_CONF_HOST0, 0, n.host0, sizeof n.host0) != 0) n.host0[0] = '\0';
    if (HAConfGet(HA_CONF_HOST1, 0, n.host1, sizeof n.host1) != 0) n.host1[0] = '\0';
}

// The order of the tests decides. ONFAIL wins over everything. OFFLINE, with or without UNCLEAN,
// is plain offline, but OFFLINE with STANDBY is a warning. ONLINE must stand alone to count as
// online: ONLINE with STANDBY or UNCLEAN gives the online warning. No bits at all, as for a host
// missing from the file, end as unknown.
int StateOfBits(int bits)
{
    if (bits & HA_CRM_ONFAIL) return HA_NODE_STATE_ERROR;
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) return HA_NODE_STATE_OFFLINE;
    if (bits & HA_CRM_OFFLINE) return HA_NODE_STATE_WARNING_OFFLINE;
    if (!(bits & HA_CRM_ONLINE)) return HA_NODE_STATE_UNKNOWN;
    if (bits == HA_CRM_ONLINE) return HA_NODE_STATE_ONLINE;
    return HA_NODE_STATE_WARNING_ONLINE;
}

} // namespace

const char *HANodeStateName(int state)
{
    // Indexed by the state constant, so the names must stay in the order of the constants.
    static constexpr const char *kNames[] = {"unknown",         "standalone", "none",  "online", "warning_online",
                                             "warning_offline", "offline",    "error"};
    if (state < 0 || state > HA_NODE_STATE_ERROR) return kNames[0];
    return kNames[state];
}

int HANodeTypeToConfType(int type)
{
    switch (type) {
    case HA_NODE_LOCAL:
        return HA_CONF_LOCAL_HOST;
    case HA_NODE_REMOTE:
        return HA_CONF_REMOTE_HOST;
    case HA_NODE_HOST0:
        return HA_CONF_HOST0;
    case HA_NODE_HOST1:
        return HA_CONF_HOST1;
    default:
        return HA_CONF_INVALID;
    }
}

// Returns the status bits of host. Zero means no known word, but also no such host, no file or a
// null host, and callers cannot tell these apart.
int HANodeStatusFileParse(const char *host)
{
    if (!host) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return 0;
    }
    // Written by the cluster stack as root; under /tmp a link, FIFO or
    // another user's file is not the node status.
    zarn::UniqueFile f = zarn::TrustedFileStream(HA_NODE_STATUS_PATH, 0);
    if (!f) {
        HA_ERR_LOG("Failed to open /tmp/ha/ha_node_status: %m");
        return 0;
    }
    std::map<std::string, int> bits;
    zarn::UniqueMalloc<char> line;
    size_t cap = 0;
    ssize_t len;
    while ((len = ::getline(zarn::InOutParam(line), &cap, f.get())) > 0) {
        const std::string_view text(line.get(), static_cast<size_t>(len));
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view rest = text.substr(colon + 1);
        int b = 0;
        for (const auto &w : kCrmWords)
            if (rest.find(w.word) != std::string_view::npos) b |= w.bit;
        // The key is all the text before the first colon, blanks included, and must equal the host
        // name exactly. For "node1: ONLINE STANDBY" the key is "node1" and both bits are set.
        bits[std::string(text.substr(0, colon))] = b; // a later line of a host wins
    }
    const auto it = bits.find(host);
    return it == bits.end() ? 0 : it->second;
}

int HAGetNodeState(int type)
{
    if (type == HA_NODE_NONE) return HA_NODE_STATE_UNKNOWN;
    // With the cluster down there is no status to read. The local node and host 0 then count as
    // standalone and other types as none, so a pair of queries for both hosts shows one standalone
    // box.
    if (HAIsRunning() == 0 || HAIsDaemonAlive() == 0)
        return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_NODE_STATE_STANDALONE : HA_NODE_STATE_NONE;
    Names n;
    ReadNames(n);
    const bool self0 = std::strcmp(n.host0, n.self) == 0, self1 = std::strcmp(n.host1, n.self) == 0;
    const char *name = nullptr;
    switch (type) {
    case HA_NODE_HOST0:
        name = n.host0;
        break;
    case HA_NODE_HOST1:
        name = n.host1;
        break;
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE:
        // Local and remote depend on which configured name is this box's own. On host 1, remote
        // therefore means host 0.
        if (self0) {
            name = type == HA_NODE_LOCAL ? n.host0 : n.host1;
        } else if (self1) {
            name = type == HA_NODE_LOCAL ? n.host1 : n.host0;
        } else {
            HA_LOG(LOG_INFO, "Failed to check node %d", type);
            return HA_NODE_STATE_UNKNOWN;
        }
        break;
    default:
        return HA_NODE_STATE_UNKNOWN;
    }
    // A host that is not configured is none rather than unknown; HAGetClusterStatus relies on this
    // to recognise a cluster without a passive node.
    if (!name[0]) return HA_NODE_STATE_NONE;
    const int bits = HANodeStatusFileParse(name);
    HA_LOG(LOG_INFO, "node:%d. crmst:0x%x", type, bits);
    return StateOfBits(bits);
}

int HAGetClusterStatus()
{
    if (HAIsRunning() == 0) return HA_CLUSTER_NONE;
    if (HAIsDaemonAlive() == 0) return HA_CLUSTER_NONE;
    const int s0 = HAGetNodeState(HA_NODE_HOST0);
    const int s1 = HAGetNodeState(HA_NODE_HOST1);
    // The cluster was up at the checks above, so standalone can appear here only if it went down
    // in between.
    if (s0 == HA_NODE_STATE_STANDALONE || s1 == HA_NODE_STATE_STANDALONE) return HA_CLUSTER_NONE;
    if (s0 == HA_NODE_STATE_ONLINE && s1 == HA_NODE_STATE_ONLINE) return HA_CLUSTER_ONLINE;
    if (s0 == HA_NODE_STATE_ERROR || s1 == HA_NODE_STATE_ERROR) return HA_CLUSTER_ERROR;
    if ((s1 == HA_NODE_STATE_NONE && s0 == HA_NODE_STATE_ONLINE) || (s0 == HA_NODE_STATE_NONE && s1 == HA_NODE_STATE_ONLINE))
        return HA_CLUSTER_NO_PASSIVE;
    // What is left are mixed cases, such as one node online and the other offline, or both
    // offline.
    return HA_CLUSTER_DEGRADED;
}

// Has three results: 1 for online or degraded, 0 without a passive node, -1 for an error or no
// cluster. Compare with 1 rather than testing for truth, since -1 is true as well.
int HAIsClusterHealthy()
{
    switch (HAGetClusterStatus()) {
    case HA_CLUSTER_ONLINE:
    case HA_CLUSTER_DEGRADED:
        return 1;
    case HA_CLUSTER_NO_PASSIVE:
        return 0;
    default:
        return -1;
    }
}

// Returns 1 with the name in buf, or 0. An empty configured name counts as a failure, so success
// always means a name that is not empty. It reads only the configuration and works with the
// cluster down.
int HANodeHostGet(int type, char *buf, int buflen)
{
    const int conf = HANodeTypeToConfType(type);
    if (conf == HA_CONF_INVALID) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return 0;
    }
    if (HAConfGet(conf, 0, buf, buflen) != 0 || !buf[0]) {
        HA_LOG(LOG_DEBUG, "Failed to get host");
        return 0;
    }
    return 1;
}

// Host 0 is "left" and host 1 is "right" on both boxes, so a log's name does not depend on where
// it is asked for. On host 1, the remote type with kind 0 gives /var/lib/ha/sync/zarnha_left.log.
// Returns 0, or -1 for an unknown type or kind, a cluster that is down, or a missing buffer.
int HASyncLogPathGet(int type, int kind, char *buf, int buflen)
{
    if (type == HA_NODE_NONE) {
        HA_LOG(LOG_WARNING, "Unknown node type");
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsDaemonAlive() == 0) {
        HA_LOG(LOG_WARNING, "HA is not running");
        return -1;
    }
    Names n;
    ReadNames(n);
    const bool self0 = std::strncmp(n.self, n.host0, HA_HOSTNAME_SIZE) == 0;
    const bool self1 = std::strncmp(n.self, n.host1, HA_HOSTNAME_SIZE) == 0;
    const char *side = nullptr;
    switch (type) {
    case HA_NODE_HOST0:
        side = "left";
        break;
    case HA_NODE_HOST1:
        side = "right";
        break;
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE:
        if (self0) {
            side = type == HA_NODE_LOCAL ? "left" : "right";
        } else if (self1) {
            side = type == HA_NODE_LOCAL ? "right" : "left";
        } else {
            HA_ERR_LOG("Unknown node type: %d", 0);
            return -1;
        }
        break;
    default:
        return -1;
    }
    const char *prefix = kind == 0 ? "zarnha_" : kind == 1 ? "zarnlogset_" : nullptr;
    if (!prefix) {
        HA_ERR_LOG("Failed to get log prefix");
        return -1;
    }
    if (!buf || buflen <= 0) return -1;
    return HASnprintf(buf, static_cast<size_t>(buflen), "/var/lib/ha/sync/%s%s.log", prefix, side) < 0 ? -1 : 0;
}
