// The appliance's cluster client library: include this one header.
//
// Plain functions over std::string and standard containers. Failures are
// answered as each function says (-1, 0 or false) and logged through HALog
// with the "[HA-%s] %s:%d: " prefix; some also set the core library's error
// record.
#ifndef ZARN_HA_H
#define ZARN_HA_H

#include <stddef.h>

#include <string>

#include "zarn/core.h"

// ---- Logging, formatting and host names.

// Hands the format to syslog (LOG_USER, LOG_CONS | LOG_PID) at priority.
void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf: the length written, or -1 when the output was cut or failed.
int HASnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The text formatted into 4096 bytes (longer output is cut to 4095).
std::string HAStringPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// 0 set (out = value), 1 not set (out = ""), -1 failure.
int HAEnvGet(const std::string &name, std::string *out);

// The kind of a network interface by the start of its name.
enum HAIfKind {
    HA_IF_ETH = 0,      // "eth", "ntb_eth"
    HA_IF_BOND = 1,     // "bond"
    HA_IF_OVS_ETH = 2,  // "ovs_eth"
    HA_IF_OVS_BOND = 3, // "ovs_bond"
    HA_IF_OTHER = 4,
};
struct HAIfIndex {
    int kind;  // HAIfKind
    int index; // the slot number in the name
};
int HAIfKindGet(const char *ifname);
int HAIfIndexGet(const char *ifname, HAIfIndex *out);

// Host names live in 64-byte buffers.
enum { HA_HOSTNAME_SIZE = 64 };
// 1 with this box's host name (cut at its first '.') in buf, 0 when it is
// empty, -1 on failure (error record set).
int HANetLnxGetHostname(char *buf);
// 1 with the host name this box had when it joined the cluster; otherwise
// HANetLnxGetHostname's answer.
int HAGetOriginalHostname(char *buf);
std::string HAOriginalHostnameString();

// Values that the library and its callers pass on to programs, paths or
// messages: a host name is letters, digits and '-' (1 to 63, no leading
// '-'); an address is one that inet_pton reads (IPv4 or IPv6).
bool HAHostnameIsValid(const char *name);
bool HAAddressIsValid(const char *address);

// ---- Running and active markers.

#define HA_RUNNING_MARKER "/tmp/.ha.running"
#define HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_MARKER "/tmp/ha_role_active"

// 1 when HA runs on this box, else 0.
int HAIsRunning();
// 1 when HA runs and this node holds the active role, else 0.
int HAIsActive();

// ---- Priority raising around cluster queries.

// "Not read, leave unchanged" in the oom fields.
#define HA_PRIORITY_UNSET ((int)0x80000000)
struct HAPriority {
    int nice = 0;
    int ioprio = 0;
    int oom_score_adj = HA_PRIORITY_UNSET;
    int oom_adj = HA_PRIORITY_UNSET;
};
int HACheckIfChangePriority();
int HAGetPriority(int *nice, int *ioprio, int *oom_score_adj, int *oom_adj);
void HASetPriority(int nice, int ioprio, int oom_score_adj, int oom_adj);

// ---- Cluster configuration file and cache.

#define HA_CONF_PATH "/usr/zarn/etc/packages/Twinfold/ha.conf"
#define HA_CONF_DEFAULT_PATH "/var/packages/Twinfold/target/etc/ha.conf"
#define HA_CONF_CACHE_PATH "/tmp/.ha.conf"

enum HAConfType {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    // Indexed: one key per slot 0-11, the name followed by the slot.
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    // Virtual: host0's or host1's key by the host direction.
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_INVALID = 49,
};
enum {
    HA_CONF_SLOTS = 12,
    HA_CONF_KEY_SIZE = 32,
    HA_CONF_VALUE_SIZE = 1024,
};

// The whole configuration in one record of terminated strings.
struct HAConfRecord {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[HA_CONF_SLOTS][16];
    char ha_ip[HA_CONF_SLOTS][20];
    char ha_netmask[HA_CONF_SLOTS][20];
    char ha_if_enabled[HA_CONF_SLOTS][8];
    char ha_bond_if[HA_CONF_SLOTS][16];
    char ha_bond_ip[HA_CONF_SLOTS][20];
    char ha_bond_netmask[HA_CONF_SLOTS][20];
    char ha_bond_if_enabled[HA_CONF_SLOTS][8];
    char ha_mac_[HA_CONF_SLOTS][18];
    char mac0_[HA_CONF_SLOTS][18];
    char mac1_[HA_CONF_SLOTS][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
};

bool HAConfKeyGet(int type, int index, char key[HA_CONF_KEY_SIZE]);
bool HAConfTypeMap(int type, int *real);
// 0 this box is host0, 1 it is not, -1 when a name cannot be read.
int HAHostDirectionGet();
bool HAConfFileValueGet(const char *path, const char *key, char value[HA_CONF_VALUE_SIZE]);
int HAConfGet(int type, int index, char *buf, int buflen);
// Values holding CR, LF or '"' are refused.
int HAConfSet(int type, int index, const char *value);
int HAConfHashSet(SzHash **hash, int type, const char *value, int index);
int HAConfHashCommit(SzHash *hash);
int HAConfRecordLoad(HAConfRecord *rec);
int HAConfRecordSave(const HAConfRecord *rec);
int HAConfReset();

// ---- Cluster state and node roles.

#define HA_NODE_STATUS_PATH "/tmp/ha/ha_node_status"
#define HA_PACEMAKER_PID_PATH "/var/run/pacemaker.pid"
#define HA_COROSYNC_PID_PATH "/var/run/corosync.pid"

enum HANodeType {
    HA_NODE_NONE = 0,
    HA_NODE_LOCAL = 1,
    HA_NODE_REMOTE = 2,
    HA_NODE_HOST0 = 3,
    HA_NODE_HOST1 = 4,
};
enum HANodeState {
    HA_NODE_STATE_UNKNOWN = 0,
    HA_NODE_STATE_STANDALONE = 1,
    HA_NODE_STATE_NONE = 2,
    HA_NODE_STATE_ONLINE = 3,
    HA_NODE_STATE_WARNING_ONLINE = 4,
    HA_NODE_STATE_WARNING_OFFLINE = 5,
    HA_NODE_STATE_OFFLINE = 6,
    HA_NODE_STATE_ERROR = 7,
};
// Bits of the words the node-status file holds for one host.
enum HACrmState {
    HA_CRM_UNCLEAN = 0x02,
    HA_CRM_ONLINE = 0x04,
    HA_CRM_OFFLINE = 0x08,
    HA_CRM_STANDBY = 0x10,
    HA_CRM_ONFAIL = 0x20,
    HA_CRM_PENDING = 0x40,
};
enum HAClusterStatus {
    HA_CLUSTER_ONLINE = 1,     // both nodes online
    HA_CLUSTER_DEGRADED = 2,   // any other combination
    HA_CLUSTER_ERROR = 3,      // a node in error
    HA_CLUSTER_NONE = 4,       // no cluster
    HA_CLUSTER_NO_PASSIVE = 5, // one node online, the other not configured
};

int HACorosyncIsAlive();
int HAPacemakerIsAlive();
int HAIsDaemonAlive();
int HANodeStatusFileParse(const char *host);
int HAGetNodeState(int type);
int HAGetClusterStatus();
// 1 healthy, 0 degraded (no passive node), -1 no cluster or a node in error.
int HAIsClusterHealthy();
const char *HANodeStateName(int state);
int HANodeHostGet(int type, char *buf, int buflen);
int HANodeTypeToConfType(int type);
int HASyncLogPathGet(int type, int kind, char *buf, int buflen);

#endif
