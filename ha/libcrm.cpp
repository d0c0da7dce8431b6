/*
 * Drives the cluster manager through its command-line tools and reads back what it did. Changes go
 * through HACrmRunAndCheck, which repeats a command until a separate query shows the wanted state,
 * so the command's own exit status decides nothing. Queries mostly turn an XPath match by cibadmin
 * into a bool, while resource locations and members are parsed from tool output line by line. The
 * functions that change managed state or constraints hold the cluster-manager lock while they run
 * and check, if it could be had. Node types become host names through NodeHost before they enter a
 * command.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "ha_seams.h"
#include "libcrm_internal.h"

using namespace zarn::ha::crm;

namespace {

constexpr int kCheckTries = 5;
constexpr std::chrono::seconds kCheckPause{3};
constexpr int kCrmLockTries = 10;
// Exit status that HACrmResourceLocate accepts beside 0 as a valid answer; any other status makes
// the lookup fail.
constexpr int kLocateNotRunning = 234;
constexpr int kExecKeepEnv = 0xb3; // as kExecOptions, but the whole environment

constexpr const char kIp[] = "IP";
// PassiveResourcesOn picks these entries by index, so an entry added here is not checked until its
// index is added there too.
constexpr const char *kPassiveResources[] = {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"};

// The result points into the strings of argv, so argv must outlive it and stay unchanged. The
// closing null is the end mark that exec-style calls need, and the cast is there because they take
// char * rather than const char *.
std::vector<char *> Pointers(const Args &argv)
{
    std::vector<char *> p;
    for (const auto &a : argv) p.push_back(const_cast<char *>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Stops at the first resource not found on the host. A lookup that fails counts as not found, so
// true means every lookup succeeded.
bool RunsAll(const char *host, std::initializer_list<const char *> resources)
{
    for (const char *r : resources)
        if (!HACrmResourceLocate(host, r)) return false;
    return true;
}

} // namespace

namespace zarn::ha::crm {

// Runs the tool (argv[0]) and waits: its exit status, or -1.
int Run(const Args &argv)
{
    auto p = Pointers(argv);
    return ZARNLIBCExecArgv(p[0], p.data(), 1);
}

// The same through ZARNLIBCExecl with the layer's fork options.
int Exec(const Args &argv, int options)
{
    // When a tool function is set it takes the whole run, and options has no effect.
    if (const zarn::ha::ToolFn tool = zarn::ha::Tool()) return tool(argv, nullptr);
    auto p = Pointers(argv);
    // A variadic call needs its argument count fixed in the source, hence one case for each
    // length. The size counts the tool itself: {tool, "stop"} has size 2 and passes one argument.
    // An empty list or more than five arguments after the tool gives -1 without running anything.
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

// Makes text fit for an XML attribute in either kind of quotes. It is a single pass over the
// input, so the ampersands it writes are not escaped again. The text must not be null.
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

bool PassiveResourcesOn(const char *host)
{
    return RunsAll(host, {kPassiveResources[0], kPassiveResources[1], kPassiveResources[2], kPassiveResources[3]});
}

// A failed lookup counts as not running, so false can also mean that the cluster gave no answer.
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

} // namespace zarn::ha::crm

namespace {

// A name that goes into a quoted XPath literal or an XML attribute: no
// quote, markup or control character can end it early.
bool PlainName(const char *name)
{
    if (!name || !name[0]) return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being taken
    // for control characters.
    for (const char *c = name; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\"'<>&", *c)) return false;
    return true;
}

// The lock of cluster-manager operations for a scope, when it can be had:
// the operation goes on without it otherwise.
zarn::ha::UniqueResourceLock CrmLock(const char *failure)
{
    zarn::ha::UniqueResourceLock lock;
    if (HAResourceLock(zarn::OutParam(lock), HA_LOCK_CRM_OPERATION, kCrmLockTries) != 0) HA_ERR_LOG("%s", failure);
    return lock;
}

// True only for exit status 0, which cibadmin gives when the XPath matched something. No match and
// a failed run both come out as false.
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

} // namespace

namespace zarn::ha {

// Takes the host out of one line of the locate output, changing the line in place by trimming it.
// For "resource IP is running on: node1 Master" the text two past the colon is "node1 Master", and
// cutting at the first blank leaves "node1". Lines that are empty or have no colon give an empty
// string.
std::string LocatedHost(char *line)
{
    if (ZARNLIBCStrTrimSpace(line, nullptr) <= 0) return "";
    const char *colon = std::strchr(line, ':');
    // The name starts two characters after the colon.
    if (!colon || !colon[1]) return "";
    std::string name = colon + 2;
    return name.substr(0, name.find_first_of(" \t"));
}

// Takes the name out of one line of the node list. "1 node1 member" splits into three fields and
// gives "node1"; the same line ending in "lost" gives an empty string, as does any line without
// exactly three fields. The caller lends the field list so that one list serves all lines, which
// is why it is cleared first.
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
        // There is no pause after the last try. Five tries thus sleep four times, 12 seconds in
        // all, on top of the time the commands and checks take.
        if (attempt < kCheckTries) zarn::ha::Sleep(kCheckPause);
    }
    HA_ERR_LOG("check %s timeout", name);
    return 0;
}

// Looks for an explicit is-managed="false" and negates the result, because a resource without the
// attribute is managed by default. A query that fails for another reason therefore also reads as
// managed, while a name that cannot be quoted reads as not managed.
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

// Only asks whether the attribute is present, whatever its value, since HACrmStateClean wants it
// gone altogether. A failed query reads as absent.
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
        const auto lock = CrmLock(failure);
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

// Calls the address agent directly, past the cluster manager. The agent finds its files through
// OCF_ROOT, so the variable is set before the child starts and the child is given the whole
// environment. Setting it changes the environment of the entire process until it is put back
// below.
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
    // Zero from HAEnvGet means there was an earlier value, now in saved, so it is restored.
    // Otherwise the variable is removed again. Trouble here is only logged, because the result
    // reports the agent's exit status alone.
    if (had == 0) {
        if (::setenv("OCF_ROOT", saved.c_str(), 1) != 0) HA_LOG(LOG_WARNING, "Failed to setenv %s", "OCF_ROOT");
    } else if (::unsetenv("OCF_ROOT") != 0) {
        HA_LOG(LOG_WARNING, "Failed to unsetenv %s", "OCF_ROOT");
    }
    return status == 0;
}

// Order matters: the flag file goes up first, then the resource is unmanaged, stopped, started and
// managed again. If the stop or the start fails, the function returns at once and the resource is
// not put back under management.
int HAIpRestart()
{
    if (ZARNLIBCFileTouch(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_ERR_LOG("Failed to stop ip");
        return -1;
    }
    // Set up only once the flag exists, so that every later return removes the file, failures
    // included.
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

// Clears what earlier operations may have left in the configuration: two location constraints,
// four target roles and the is-managed setting of DRBD. Each step pairs its command with the
// checker that shows its effect.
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
    const auto lock = CrmLock("Failed to lock for clean state");
    bool all = true;
    // RunAndCheck stands left of the && so that each step runs even after one has failed; swapped,
    // the first failure would skip the rest. If all seven steps time out, the pauses alone hold
    // the lock for 7 x 12 = 84 seconds.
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

// Adds the rule's constraint when add is 1 and removes it for other values. The score of -INFINITY
// bars DUMMY_START from the named node. Returns 0 only when the query confirmed the change.
int HACrmConstraintSet(int add, int node, int rule)
{
    char host[HA_HOSTNAME_SIZE] = {};
    // A removal goes by id alone, and only the HA_RULE_SB id contains the host. The other rules
    // can thus be removed even when the node's name cannot be read.
    const bool needHost = add != 0 || rule == HA_RULE_SB;
    if (needHost && !NodeHost(node, host)) {
        HA_ERR_LOG("Failed to get host name of node type %d", node);
        return -1;
    }
    char id[HA_CRM_ID_SIZE];
    if (!HACrmRuleIdGet(id, rule, needHost ? host : nullptr)) return -1;
    const auto lock = CrmLock("Failed to lock for setting constraint");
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

// Both id and node must match, because most ids do not say which node the constraint is for.
bool HACrmRuleExists(int node, int rule)
{
    // Without a passive node there is no remote host to look up, so the answer is given before
    // NodeHost could log an error.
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
    // One XPath asks for all the rules at once. The ids repeat the table in HACrmRuleIdGet, so a
    // new rule has to be added in both places.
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
    // The call comes before && all, so a rule that cannot be removed does not keep the later ones
    // from being tried.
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

// True when at least one fail-count entry is stored under the node's state. The count in it is not
// looked at.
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

// cibadmin takes "admin_epoch++" as an order to raise the stored value by one, not as literal
// text. Pacemaker compares admin_epoch first when it picks the newer of two configurations. The
// tool's result is passed on as it is.
int HACrmCibEpochBump()
{
    return ZARNLIBCExec(HA_CIBADMIN, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}

// Tells whether the resource runs on host, or anywhere when host is null. A dead daemon or a
// failed lookup also gives false, so false does not prove that the resource is stopped.
bool HACrmResourceLocate(const char *host, const char *resource)
{
    if (!resource) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return false;
    }
    if (HAIsDaemonAlive() == 0) return false;
    std::set<std::string> where;
    auto answered = [&](zarn::ha::ToolFn tool) {
        std::string out;
        const int status = tool({HA_CRM_RESOURCE, "--resource", resource, "--locate"}, &out);
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            // A last line without a newline ends at the end of the output, so it is read too.
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            where.insert(zarn::ha::LocatedHost(line.data()));
            at = end + 1;
        }
        return status == 0 || status == kLocateNotRunning;
    };
    auto located = [&] {
        if (const zarn::ha::ToolFn tool = zarn::ha::Tool()) return answered(tool);
        zarn::UniquePopen out(ZARNLIBCPopen(HA_CRM_RESOURCE, "r", "--resource", resource, "--locate", nullptr));
        if (!out) return false;
        zarn::UniqueMalloc<char> line;
        size_t cap = 0;
        while (::getline(zarn::InOutParam(line), &cap, out.get()) >= 0) where.insert(zarn::ha::LocatedHost(line.get()));
        // The read error has to be asked for before close, which ends the use of the stream.
        if (std::ferror(out.get())) return false;
        const int status = out.close();
        // A tool ended by a signal has no exit status to read, so its output is not taken as an
        // answer.
        if (status < 0 || !WIFEXITED(status)) return false;
        return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kLocateNotRunning;
    };
    if (!located()) {
        HA_ERR_LOG("Failed to get resource location of %s", resource);
        return false;
    }
    where.erase("");
    // Lines without a host were stored as empty strings; with those gone, a set that is not empty
    // means at least one real location.
    return host ? where.count(host) > 0 : !where.empty();
}

bool HACrmResourceIsRunning(const char *resource) { return HACrmResourceLocate(nullptr, resource); }

// Returns how many distinct members are listed, or -1. Names are gathered in a local set and moved
// to *out only after the tool has ended with status 0, so a failure leaves the caller's set as it
// was.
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
