#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "ha_internal.h"
#include "ha_seams.h"

namespace {

constexpr int kCheckTries = 5;
constexpr std::chrono::seconds kCheckPause{3};
constexpr int kCrmLockTries = 10;
constexpr int kLocateNotRunning = 234;
constexpr int kExecOptions = 0xbb;
constexpr int kExecKeepEnv = 0xb3; // as kExecOptions, but the whole environment

constexpr const char kIp[] = "IP";
constexpr const char kDummyStart[] = "DUMMY_START";
constexpr const char kDummyEnd[] = "DUMMY_END";
constexpr const char *kPassiveResources[] = {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"};

using Args = std::vector<std::string>;

std::vector<char *> Pointers(const Args &argv)
{
    std::vector<char *> p;
    for (const auto &a : argv) p.push_back(const_cast<char *>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Runs the tool (argv[0]) and waits: its exit status, or -1.
int Run(const Args &argv)
{
    auto p = Pointers(argv);
    return ZARNLIBCExecArgv(p[0], p.data(), 1);
}

// The same through ZARNLIBCExecl with the layer's fork options.
int Exec(const Args &argv, int options = kExecOptions)
{
    auto p = Pointers(argv);
    switch (argv.size()) {
    case 1: return ZARNLIBCExecl(p[0], options, nullptr);
    case 2: return ZARNLIBCExecl(p[0], options, p[1], nullptr);
    case 3: return ZARNLIBCExecl(p[0], options, p[1], p[2], nullptr);
    case 4: return ZARNLIBCExecl(p[0], options, p[1], p[2], p[3], nullptr);
    case 5: return ZARNLIBCExecl(p[0], options, p[1], p[2], p[3], p[4], nullptr);
    case 6: return ZARNLIBCExecl(p[0], options, p[1], p[2], p[3], p[4], p[5], nullptr);
    default: return -1;
    }
}

// A name that goes into a quoted XPath literal or an XML attribute: no
// quote, markup or control character can end it early.
bool PlainName(const char *name)
{
    if (!name || !name[0]) return false;
    for (const char *c = name; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\"'<>&", *c)) return false;
    return true;
}

std::string XmlEscape(const char *text)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *c;
        }
    }
    return out;
}

// The node's host name, only when it is one that may reach a command line.
bool NodeHost(int node, char host[HA_HOSTNAME_SIZE])
{
    if (HANodeHostGet(node, host, HA_HOSTNAME_SIZE) != 1) return false;
    if (!HAHostnameIsValid(host)) {
        HA_ERR_LOG("Invalid host name of node type %d", node);
        return false;
    }
    return true;
}

// Holds the lock of cluster-manager operations for a scope, when it can be
// had: the operation goes on without it otherwise.
class CrmLock {
public:
    explicit CrmLock(const char *failure)
    {
        if (HAResourceLock(&f_, HA_LOCK_CRM_OPERATION, kCrmLockTries) != 0) HA_ERR_LOG("%s", failure);
    }
    ~CrmLock() { HAResourceUnlock(&f_); }
    CrmLock(const CrmLock &) = delete;
    CrmLock &operator=(const CrmLock &) = delete;

private:
    FILE *f_ = nullptr;
};

bool CibQuery(std::initializer_list<const char *> args)
{
    Args argv{HA_CIBADMIN};
    for (const char *a : args) argv.emplace_back(a);
    return Run(argv) == 0;
}

bool RunAndCheck(const char *name, bool (*checker)(const char *), bool expected, const Args &argv)
{
    auto p = Pointers(argv);
    return HACrmRunAndCheck(name, checker, expected, p.data()) == 1;
}

bool RunsAll(const char *host, std::initializer_list<const char *> resources)
{
    for (const char *r : resources)
        if (!HACrmResourceLocate(host, r)) return false;
    return true;
}

bool PassiveResourcesOn(const char *host)
{
    return RunsAll(host, {kPassiveResources[0], kPassiveResources[1], kPassiveResources[2], kPassiveResources[3]});
}

// The check of a standby: whether a resource of the service group still
// runs on the host (the first one found ends it).
bool RunsAny(const char *host)
{
    for (const char *r : {kDummyStart, "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"})
        if (HACrmResourceLocate(host, r)) return true;
    return false;
}

bool Online(int state) { return state == HA_NODE_STATE_ONLINE; }

bool NoClusterState(int state)
{
    return state == HA_NODE_STATE_UNKNOWN || state == HA_NODE_STATE_STANDALONE || state == HA_NODE_STATE_NONE;
}

} // namespace

namespace zarn::ha {

std::string LocatedHost(char *line)
{
    if (ZARNLIBCStrTrimSpace(line, nullptr) <= 0) return "";
    const char *colon = std::strchr(line, ':');
    // The name starts two characters after the colon.
    if (!colon || !colon[1]) return "";
    std::string name = colon + 2;
    return name.substr(0, name.find_first_of(" \t"));
}

std::string ListedMember(char *line, SzList **fields)
{
    if (ZARNLIBCStrTrimSpace(line, nullptr) <= 0) return "";
    ZARNLIBCSzListClear(*fields);
    if (ZARNLIBCStrSep(line, " \t", fields) < 0 || (*fields)->count != 3) return "";
    if (std::strcmp(ZARNLIBCSzListGet(*fields, 2), "lost") == 0) return "";
    return ZARNLIBCSzListGet(*fields, 1);
}

} // namespace zarn::ha

// ---- Run and verify.

int HACrmRunAndCheck(const char *name, bool (*checker)(const char *), bool expected, char *const argv[])
{
    if (!name || !checker || !argv || !argv[0]) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return 0;
    }
    for (int attempt = 1; attempt <= kCheckTries; ++attempt) {
        (void)ZARNLIBCExecArgv(argv[0], argv, 1);
        if (checker(name) == expected) return 1;
        if (attempt < kCheckTries) zarn::ha::Sleep(kCheckPause);
    }
    HA_ERR_LOG("check %s timeout", name);
    return 0;
}

bool HACrmIsResourceManaged(const char *resource)
{
    if (!PlainName(resource)) return false;
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath,
                   "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
                   resource) < 0)
        return false;
    return !CibQuery({"-Ql", "--xpath", xpath});
}

bool HACrmHasTargetRole(const char *resource)
{
    if (!PlainName(resource)) return false;
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath, "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
                   resource) < 0)
        return false;
    return CibQuery({"-Ql", "--xpath", xpath});
}

bool HACrmLocationExists(const char *id)
{
    if (!PlainName(id)) return false;
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath, "//rsc_location[@id='%s']", id) < 0) return false;
    return ZARNLIBCExec(HA_CIBADMIN, "-Ql", "--xpath", xpath, nullptr) == 0;
}

// ---- The address resource.

int HACrmResourceManagedSet(bool managed)
{
    const Args argv{HA_CRM_RESOURCE, "--resource", kIp,  "--set-parameter",        "is-managed",
                    "--meta",        "--parameter-value", managed ? "true" : "false"};
    bool confirmed;
    {
        char failure[64];
        HASnprintf(failure, sizeof failure, "Failed to lock file for operating %s", kIp);
        CrmLock lock(failure);
        confirmed = RunAndCheck(kIp, HACrmIsResourceManaged, managed, argv);
    }
    return confirmed ? 0 : -1;
}

int HACrmUnmanageIp()
{
    HA_LOG(LOG_NOTICE, "HA crm unmanage IP");
    return HACrmResourceManagedSet(false);
}

int HACrmManageIp()
{
    HA_LOG(LOG_NOTICE, "HA crm manage IP");
    return HACrmResourceManagedSet(true);
}

bool HACrmIsIpUnmanaged() { return !HACrmIsResourceManaged(kIp); }

bool HAIPaddr2Run(bool stop)
{
    std::string saved;
    const int had = HAEnvGet("OCF_ROOT", &saved);
    if (had < 0) HA_LOG(LOG_WARNING, "Failed to get env of key [%s]", "OCF_ROOT");
    if (::setenv("OCF_ROOT", HA_OCF_ROOT, 1) != 0) {
        HA_ERR_LOG("Failed to setenv [%s]", "OCF_ROOT");
        return false;
    }
    const int status = Exec({HA_IPADDR2, stop ? "stop" : "start"}, kExecKeepEnv);
    if (status != 0) HA_ERR_LOG("Failed to %s IP, funcRet = %d", stop ? "stop" : "start", status);
    if (had == 0) {
        if (::setenv("OCF_ROOT", saved.c_str(), 1) != 0) HA_LOG(LOG_WARNING, "Failed to setenv %s", "OCF_ROOT");
    } else if (::unsetenv("OCF_ROOT") != 0) {
        HA_LOG(LOG_WARNING, "Failed to unsetenv %s", "OCF_ROOT");
    }
    return status == 0;
}

int HAIpRestart()
{
    if (ZARNLIBCFileTouch(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_ERR_LOG("Failed to stop ip");
        return -1;
    }
    zarn::Cleanup flag = [] {
        if (::unlink(HA_SKIP_HOSTNAME_FLAG) != 0) HA_LOG(LOG_WARNING, "Failed to remove flag [%s]", HA_SKIP_HOSTNAME_FLAG);
    };
    // An address the cluster still manages is not stopped behind its back.
    if (HACrmUnmanageIp() != 0 || !HAIPaddr2Run(true)) {
        HA_ERR_LOG("Failed to stop ip");
        return -1;
    }
    if (!HAIPaddr2Run(false)) {
        HA_ERR_LOG("Failed to start ip");
        return -1;
    }
    return HACrmManageIp() == 0 ? 0 : -1;
}

int HACrmStateClean()
{
    struct Step {
        const char *name;
        Args argv;
        bool (*checker)(const char *);
        bool expected;
    };
    auto dropRole = [](const char *r) {
        return Args{HA_CRM_RESOURCE, "--resource", r, "--delete-parameter", "target-role", "--meta"};
    };
    const Step steps[] = {
        {"cli-standby-DUMMY_START", {HA_CRM, "configure", "delete", "cli-standby-DUMMY_START"}, HACrmLocationExists,
         false},
        {"cli-prefer-DUMMY_START", {HA_CRM, "configure", "delete", "cli-prefer-DUMMY_START"}, HACrmLocationExists,
         false},
        {"INFO_SET", dropRole("INFO_SET"), HACrmHasTargetRole, false},
        {"CONF_SYNC", dropRole("CONF_SYNC"), HACrmHasTargetRole, false},
        {"CHECKPOINT_LAST", dropRole("CHECKPOINT_LAST"), HACrmHasTargetRole, false},
        {"DRBD", dropRole("DRBD"), HACrmHasTargetRole, false},
        {"DRBD", {HA_CRM_RESOURCE, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"},
         HACrmIsResourceManaged, true},
    };
    CrmLock lock("Failed to lock for clean state");
    bool all = true;
    for (const auto &s : steps) all = RunAndCheck(s.name, s.checker, s.expected, s.argv) && all;
    return all ? 0 : -1;
}

// ---- Constraints.

bool HACrmRuleIdGet(char id[HA_CRM_ID_SIZE], int rule, const char *host)
{
    static constexpr const char *kIds[] = {"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",
                                           "RULE_SERV_FAIL", "RULE_MEMSIZE",        "RULE_PING_SERVER",
                                           nullptr,          "RULE_VER_MISMATCH",   "RULE_TEMP"};
    if (!id || rule < HA_RULE_SYNC_DONE || rule > HA_RULE_TEMP) return false;
    if (rule == HA_RULE_SB) return host && HASnprintf(id, HA_CRM_ID_SIZE, "RULE_SB_%s", host) >= 0;
    return HASnprintf(id, HA_CRM_ID_SIZE, "%s", kIds[rule]) >= 0;
}

int HACrmConstraintSet(int add, int node, int rule)
{
    char host[HA_HOSTNAME_SIZE] = {};
    const bool needHost = add != 0 || rule == HA_RULE_SB;
    if (needHost && !NodeHost(node, host)) {
        HA_ERR_LOG("Failed to get host name of node type %d", node);
        return -1;
    }
    char id[HA_CRM_ID_SIZE];
    if (!HACrmRuleIdGet(id, rule, needHost ? host : nullptr)) return -1;
    CrmLock lock("Failed to lock for setting constraint");
    bool confirmed;
    char text[1024];
    if (add == 1) {
        if (HASnprintf(text, sizeof text,
                       "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
                       "score=\"-INFINITY\"/></constraints></configuration>",
                       XmlEscape(id).c_str(), XmlEscape(host).c_str()) < 0)
            return -1;
        confirmed = RunAndCheck(id, HACrmLocationExists, true, {HA_CIBADMIN, "--create", "-X", text});
        HA_LOG(LOG_INFO, "Add constraint %s on node %s", id, host);
    } else {
        if (HASnprintf(text, sizeof text, "//rsc_location[@id='%s']", id) < 0) return -1;
        confirmed = RunAndCheck(id, HACrmLocationExists, false, {HA_CIBADMIN, "--delete", "--xpath", text});
        HA_LOG(LOG_INFO, "Remove constraint %s", id);
    }
    return confirmed ? 0 : -1;
}

bool HACrmRuleExists(int node, int rule)
{
    if (node == HA_NODE_REMOTE && HAGetClusterStatus() == HA_CLUSTER_NO_PASSIVE) return false;
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) {
        HA_ERR_LOG("Failed to get host name of node type %d", node);
        return false;
    }
    char id[HA_CRM_ID_SIZE];
    if (!HACrmRuleIdGet(id, rule, host)) return false;
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath, "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) < 0) return false;
    return CibQuery({"--query", "--xpath", xpath});
}

bool HACrmNodeHasRules(int node)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return false;
    char id[HA_CRM_ID_SIZE];
    if (HASnprintf(id, sizeof id, "RULE_SB_%s", host) < 0) {
        HA_ERR_LOG("Failed to prepare args");
        return false;
    }
    char xpath[2048];
    if (HASnprintf(xpath, sizeof xpath,
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" "
                   "or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                   "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") and (@node=\"%s\")]",
                   id, host) < 0) {
        HA_ERR_LOG("Failed to prepare command");
        return false;
    }
    return ZARNLIBCExec(HA_CIBADMIN, "--query", "--local", "--xpath", xpath) == 0;
}

int HACrmConstraintRemoveAll(int node)
{
    HA_LOG(LOG_NOTICE, "crm remove constraint: %d", node);
    bool all = true;
    for (int rule = HA_RULE_SYNC_DONE; rule <= HA_RULE_TEMP; ++rule) all = HACrmConstraintSet(0, node, rule) == 0 && all;
    return all ? 0 : -1;
}

// ---- Queries.

bool HACrmIsNodeExist(int node)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return false;
    HA_LOG(LOG_DEBUG, "%s: %d", "HACrmIsNodeExist", node);
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath, "//node[@id=\"%s\"]", host) < 0) {
        HA_ERR_LOG("Failed to prepare XPath for query");
        return false;
    }
    HA_LOG(LOG_INFO, "Query node existence with XPath: %s", xpath);
    return CibQuery({"--query", "--local", "--xpath", xpath});
}

bool HACrmFailCountQuery(int node)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return false;
    char xpath[1024];
    if (HASnprintf(xpath, sizeof xpath, "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host) < 0) {
        HA_ERR_LOG("Failed to prepare XPath for query");
        return false;
    }
    HA_LOG(LOG_INFO, "Query failed operations with XPath: %s", xpath);
    return CibQuery({"--query", "--local", "--xpath", xpath});
}

int HACrmCibEpochBump()
{
    return ZARNLIBCExec(HA_CIBADMIN, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}

bool HACrmResourceLocate(const char *host, const char *resource)
{
    if (!resource) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return false;
    }
    if (HAIsDaemonAlive() == 0) return false;
    std::set<std::string> where;
    auto located = [&] {
        zarn::UniquePopen out(ZARNLIBCPopen(HA_CRM_RESOURCE, "r", "--resource", resource, "--locate", nullptr));
        if (!out) return false;
        zarn::UniqueMalloc<char> line;
        size_t cap = 0;
        while (::getline(zarn::InOutParam(line), &cap, out.get()) >= 0) where.insert(zarn::ha::LocatedHost(line.get()));
        if (std::ferror(out.get())) return false;
        const int status = out.close();
        if (status < 0 || !WIFEXITED(status)) return false;
        return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kLocateNotRunning;
    };
    if (!located()) {
        HA_ERR_LOG("Failed to get resource location of %s", resource);
        return false;
    }
    where.erase("");
    return host ? where.count(host) > 0 : !where.empty();
}

bool HACrmResourceIsRunning(const char *resource) { return HACrmResourceLocate(nullptr, resource); }

int HACrmMembersGet(std::set<std::string> *out)
{
    if (!out) return -1;
    zarn::UniqueSzList fields(ZARNLIBCSzListAlloc(1024));
    if (!fields) return -1;
    zarn::UniquePopen list(ZARNLIBCPopen(HA_CRM_NODE, "r", "--list", nullptr));
    if (!list) return -1;
    std::set<std::string> members;
    zarn::UniqueMalloc<char> line;
    size_t cap = 0;
    while (::getline(zarn::InOutParam(line), &cap, list.get()) >= 0) {
        std::string name = zarn::ha::ListedMember(line.get(), zarn::InOutParam(fields));
        if (!name.empty()) members.insert(std::move(name));
    }
    if (std::ferror(list.get())) return -1;
    if (list.close() != 0) return -1;
    *out = std::move(members);
    return static_cast<int>(out->size());
}

// ---- Node operations.

int HAIsSafeMode()
{
    zarn::ha::PriorityRaise raise;
    return HAIsRunning() == 1 && ZARNLIBCFileExist(HA_SAFEMODE_MARKER) ? 1 : 0;
}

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
            if (HASnprintf(marker, sizeof marker, "%s-%s", HA_STANDBY_FAILED_MARKER, host) >= 0)
                ZARNLIBCFileTouch(marker);
            HA_ERR_LOG("crm standby timeout (host: %s)", host);
            Exec({HA_CRM, "-F", "node", "clearstate", host});
            return 0;
        }
        Exec(standby);
        zarn::ha::Sleep(std::chrono::seconds(1));
    }
    if (HACrmFailCountQuery(HA_NODE_LOCAL)) {
        HA_ERR_LOG("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

int HACrmNodeOnline(int node)
{
    constexpr std::chrono::seconds kPause{10};
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node, host)) return 0;
    const int first = HAGetNodeState(node);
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
    HACrmNodeOnline(HA_NODE_LOCAL);
    return 0;
}

namespace {

constexpr int kWaitChecks = 302;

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
        later = members;
    }
    return !later.count(remote);
}

} // namespace

int HAUnbindRemote(const char *text)
{
    constexpr int kPasses = 12;
    constexpr std::chrono::seconds kPause{30};
    HA_LOG(LOG_WARNING, "HAUnbindRemote");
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
