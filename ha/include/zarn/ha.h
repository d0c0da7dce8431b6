// The appliance's cluster client library: include this one header.
//
// Plain functions over std::string and standard containers. Failures are
// answered as each function says (-1, 0 or false) and logged through HALog
// with the "[HA-%s] %s:%d: " prefix; some also set the core library's error
// record.
#ifndef ZARN_HA_H
#define ZARN_HA_H

#include <stddef.h>
#include <stdio.h>

#include <set>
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

// ---- Cluster resource lock files.

#define HA_LOCK_DIR "/tmp/ha/"

enum HAResourceLockType {
    HA_LOCK_SPACE = 0,
    HA_LOCK_HDINFOSET = 1,
    HA_LOCK_MDINFOSET = 2,
    HA_LOCK_IFINFOSET = 3,
    HA_LOCK_NODEINFOSET = 4,
    HA_LOCK_UPGRADE = 5,
    HA_LOCK_ZARNLOG_SEND = 6,
    HA_LOCK_SPACE_CHECK_TASK = 7,
    HA_LOCK_LOAD_OVERVIEW = 8,
    HA_LOCK_LOAD_SPACE = 9,
    HA_LOCK_CRM_OPERATION = 10,
    HA_LOCK_DISK_INFO = 11,
    HA_LOCK_HB_OPERATION = 12,
    HA_LOCK_USER_ACTION_IMPACT_CONF = 13,
    HA_LOCK_HOTSPARE_CONF = 14,
    HA_LOCK_SWITCHOVER_CHECK = 15,
};

// The row of the type in the lock table, -1 when none has it.
int HAResourceLockIndex(int type);
// An exclusive flock on the type's lock file, held while *handle is open:
// tries + 1 attempts one second apart (a negative tries makes one). 0 with
// *handle locked, -1 with *handle null.
int HAResourceLock(FILE **handle, int type, int tries);
// 0, or -1 for a null handle or one without a stream.
int HAResourceUnlock(FILE **handle);

// ---- Cluster-stack command layer.

#define HA_PKG_TARGET "/var/packages/Twinfold/target"
#define HA_CIBADMIN HA_PKG_TARGET "/usr/bin/cibadmin"
#define HA_CRM HA_PKG_TARGET "/usr/bin/crm"
#define HA_CRM_RESOURCE HA_PKG_TARGET "/usr/bin/crm_resource"
#define HA_CRM_NODE HA_PKG_TARGET "/usr/bin/crm_node"
#define HA_COROSYNC_OBJCTL HA_PKG_TARGET "/usr/bin/corosync-objctl"
#define HA_IPADDR2 HA_PKG_TARGET "/lib/ocf/resource.d/zarnova/IPaddr2"
#define HA_OCF_ROOT HA_PKG_TARGET "/lib/ocf"
#define HA_SKIP_HOSTNAME_FLAG "/tmp/ha/skip_change_ha_hostname"

enum HACrmRuleType {
    HA_RULE_SYNC_DONE = 0,
    HA_RULE_CONF_SYNC_DONE = 1,
    HA_RULE_SPACE_SYNC = 2,
    HA_RULE_SERV_FAIL = 3,
    HA_RULE_MEMSIZE = 4,
    HA_RULE_PING_SERVER = 5,
    HA_RULE_SB = 6, // one per node: "RULE_SB_<host>"
    HA_RULE_VER_MISMATCH = 7,
    HA_RULE_TEMP = 8,
    HA_RULE_NONE = 9,
};
enum { HA_CRM_ID_SIZE = 1024 };

// Runs argv up to 5 times, 3 seconds apart, until checker(name) answers
// expected: 1 confirmed, 0 timed out.
int HACrmRunAndCheck(const char *name, bool (*checker)(const char *), bool expected, char *const argv[]);
bool HACrmIsResourceManaged(const char *resource);
bool HACrmHasTargetRole(const char *resource);
bool HACrmLocationExists(const char *id);

int HACrmResourceManagedSet(bool managed);
int HACrmUnmanageIp();
int HACrmManageIp();
bool HACrmIsIpUnmanaged();
bool HAIPaddr2Run(bool stop);
int HAIpRestart();
int HACrmStateClean();

bool HACrmRuleIdGet(char id[HA_CRM_ID_SIZE], int rule, const char *host);
int HACrmConstraintSet(int add, int node, int rule);
bool HACrmRuleExists(int node, int rule);
bool HACrmNodeHasRules(int node);
int HACrmConstraintRemoveAll(int node);

bool HACrmIsNodeExist(int node);
bool HACrmFailCountQuery(int node);
int HACrmCibEpochBump();
// With a null host: whether the resource runs anywhere.
bool HACrmResourceLocate(const char *host, const char *resource);
bool HACrmResourceIsRunning(const char *resource);
// The names crm_node lists and does not report lost: their number, or -1.
int HACrmMembersGet(std::set<std::string> *out);

// ---- Cluster node operations.

#define HA_SAFEMODE_MARKER "/var/lib/ha/ha.safemode.info"
#define HA_STANDBY_FAILED_MARKER "/var/lib/ha/ha_standby_failed"

enum HANodeRole {
    HA_ROLE_NONE = 0,
    HA_ROLE_ACTIVE = 1,
    HA_ROLE_PASSIVE = 2,
    HA_ROLE_PASSIVE_NOT_READY = 3,
    HA_ROLE_ACTIVE_STARTING = 4,
    HA_ROLE_SAFE_MODE = 5,
};

int HAIsSafeMode();
int HANodeDummyCheck(int type);
int HALocalNodeDummyCheck();
// 1 on standby with the service group gone and no failed local operation.
int HACrmStandby(int node);
// 1 when the node came online (or needs not), 0 when it never did.
int HACrmNodeOnline(int node);
int HACrmWaitLocalReady();
// 0 when the remote node was removed, -1 when it was not.
int HAUnbindRemote(const char *text);

// ---- Cluster configuration accessors and serial number.

#define HA_KERNEL_SERIAL "/proc/sys/kernel/zarn_serial"
#define HA_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/zarn_custom_serial"

// Kind 0 the cluster's serial number, any other its custom one: 0, or -1
// (also when it does not fit buf: buf zeroed, error record 0x0d00).
int HAGetSn(int kind, char *buf, int buflen);
int HAConfHeartbeatIfGet(char *buf, int buflen);
int HAConfHostnameGet(char *buf, int buflen);
int HAConfHostnameSet(const char *name);
int HANodeHostnameGet(char *buf, int buflen, int local);
int HAConfMainIfGet(char *buf, int buflen);
// what: 0 interface name, 1 address, 2 netmask, 3 enabled flag.
int HAConfIfValueGet(int what, const char *ifname, char *buf, int buflen);
int HAConfIfAddrGet(const char *ifname, char *ip, int iplen, char *netmask, int masklen, int *enabled);
int HAConfIfSet(const char *ifname, const char *ip, const char *netmask, int enable);
int HAConfOriginalMacGet(unsigned index, char *buf, int buflen);
int HAConfRemoteClean();

// ---- Binding state, cluster addresses and tool environment.

#define HA_STATUS_PATH "/tmp/.ha.status"
#define HA_PASSIVE_BINDING_MARKER "/tmp/.ha_passive_is_binding"
#define HA_IP_LOCAL_PATH "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_PATH "/var/lib/ha//ip.remote"
#define HA_TOOL_OCF_ROOT HA_PKG_TARGET "/lib/ocf/"

struct HAIfEntry {
    char ifname[16];
    char ip[20];
    char netmask[20];
    char reserved[4];
};
enum { HA_IF_ENTRIES = 12 };

int HABindingProgressGet(int *progress);
int HAUnbindingProgressGet(int *progress);
int HABindingProgressSet(int progress);
int HAUnbindingProgressSet(int progress);
int HAIsBinding();
int HAIsHaAddress(const char *address);
int HAFileHasLine(const char *path, const char *text);
int HAFilePopFirstLine(const char *path, char *buf, int buflen);
// Fills at most HA_IF_ENTRIES entries (count must be that): their number.
int HAEnabledIfListGet(HAIfEntry entries[HA_IF_ENTRIES], int count);
int HAToolEnvSet();

#endif
