// The hooks: the cluster's information file, the cluster package's message
// handler patched and copied to the other node, and the mitigation setting
// copied to the passive node.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <json-c/json.h>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_hook.h"
#include "updater_hook_branches.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "updater_seams.h"
#include "zarn/ha.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kPackageInfo[] = "/var/packages/Twinfold/INFO";
constexpr const char kHaDir[] = "/tmp/ha";
constexpr const char kHandlerCopy[] = "/tmp/ha/handle_ais.sh";
constexpr const char kHandlerWork[] = "/tmp/ha/.handle_ais.sh.new";
constexpr const char kInfoRemote[] = "/tmp/ha/info_hd.remote";
constexpr const char kInfoRemoteKept[] = "/var/lib/ha/info_hd.remote";
constexpr const char kReplyFormat[] = "/tmp/ha/ha.webapi.return.%d";
constexpr int kReplyTests = 42;
constexpr std::chrono::milliseconds kReplyPause{250};
constexpr size_t kMessageSize = 512;
// A reply is one small JSON object; the remote's information file a few lines.
constexpr size_t kReplyMax = 64 << 10;
constexpr off_t kInfoMax = 1 << 20;

// Where the two layouts of the cluster product keep their pieces.
struct AisLayout {
    bool package; // installed as a package, not built into the system
    const char *tool;
    const char *handler;
    const char *password_option;
};

constexpr AisLayout kPackageLayout = {
    true,
    UPDT_TOOL_ZARNHA_PACKAGE,
    "/var/packages/Twinfold/target/sbin/handle_ais.sh",
    "--password-file=/var/packages/Twinfold/etc/confsync/rsync.pw",
};
constexpr AisLayout kBuiltinLayout = {
    false,
    UPDT_TOOL_ZARNHA,
    "/usr/zarn/zarnha/sbin/handle_ais.sh",
    "--password-file=/usr/zarn/zarnha/etc/confsync/rsync.pw",
};

bool PackageInstalled() { return UPDTPathExists(kPackageInfo); }

// The first output of the cluster tool run with one option: a word of at
// most width characters, or the first line. False when the tool gave none.
bool ToolWord(const char *tool, const char *option, char (&out)[1024], int width)
{
    out[0] = '\0';
    zarn::UniquePopen p = UPDTRunRead({tool, option});
    if (!p) return false;
    char format[16];
    std::snprintf(format, sizeof format, "%%%ds\n", width);
    const bool got = std::fscanf(p.get(), format, out) == 1;
    return got && out[0];
}

bool ToolLine(const char *tool, const char *option, char (&out)[1024])
{
    out[0] = '\0';
    zarn::UniquePopen p = UPDTRunRead({tool, option});
    if (!p) return false;
    return ZARNLIBCProcFgets(out, sizeof out, p.get()) != nullptr;
}

// Only the line end goes, never the last character of a name.
void DropLineEnd(char *text)
{
    size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') text[--n] = '\0';
    if (n && text[n - 1] == '\r') text[--n] = '\0';
}

// The cluster tool's answers reach other programs' arguments: a name that
// is no host name, or an address inet_pton does not read, is refused.
bool CheckedHost(const char *name)
{
    if (HAHostnameIsValid(name)) return true;
    ZARN_ERR(ZARN_E_BAD_PARAM);
    ZARN_LOG("Refused remote host name [%s]: not a host name", name);
    return false;
}

bool CheckedAddress(const char *address)
{
    if (HAAddressIsValid(address)) return true;
    ZARN_ERR(ZARN_E_BAD_PARAM);
    ZARN_LOG("Refused remote drbd ip [%s]: not an address", address);
    return false;
}

// The handler's copy lives in the cluster's own directory: it must be root's
// directory, not a link to somewhere else.
bool HaDirTrusted() { return static_cast<bool>(zarn::TrustedDirOpen(kHaDir, 0)); }

// The sed insert command of a branch: before the line the address matches,
// the branch's lines, written with backslash-n for each line break.
std::string InsertScript(const char *address, const std::string &branch)
{
    std::string script = std::string(address) + "i\\";
    for (const char c : branch) {
        if (c == '\\') {
            script += "\\\\";
        } else if (c == '\n') {
            script += "\\n";
        } else {
            script += c;
        }
    }
    return script;
}

// How many lines of the handler copy are exactly line; -1 when it cannot
// be read.
int LineCount(const char *path, std::string_view line)
{
    constexpr off_t kHandlerMax = 4 << 20;
    struct stat st;
    zarn::UniqueFd fd = UPDTRegularFileOpen(path, &st);
    if (fd && st.st_size > kHandlerMax) fd.reset();
    zarn::UniqueFile f(fd ? ::fdopen(fd.get(), "r") : nullptr);
    if (!f) return -1;
    (void)fd.release(); // the stream owns the descriptor now
    int count = 0;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, f.get())) >= 0) {
        std::string_view got(buf, static_cast<size_t>(n));
        if (!got.empty() && got.back() == '\n') got.remove_suffix(1);
        if (got == line) ++count;
    }
    std::free(buf);
    return count;
}

std::string WithTool(const char *branch, const char *tool)
{
    std::string text(branch);
    static constexpr std::string_view kMark = "@TOOL@";
    for (size_t at; (at = text.find(kMark)) != std::string::npos;) text.replace(at, kMark.size(), tool);
    return text;
}

int AisPatch(const AisLayout &layout)
{
    if (!(HAIsRunning() == 1 && HAIsActive() == 1 && PackageInstalled() == layout.package)) return 0;

    char status[1024];
    if (!ToolWord(layout.tool, "--status", status, 63)) {
        ZARN_LOG("Failed to get HA status");
        return -1;
    }
    if (std::strcmp(status, "healthy") != 0) {
        ZARN_LOG("HA is not healthy(%s), skip run pre hook", status);
        return 0;
    }
    char remote[1024];
    if (!ToolWord(layout.tool, "--remote-name", remote, 1023)) {
        ZARN_LOG("Failed to get remote host name");
        return -1;
    }
    if (!CheckedHost(remote)) return -1;
    char address[1024];
    if (!ToolLine(layout.tool, "--remote-drbdip", address) || (DropLineEnd(address), !address[0])) {
        ZARN_LOG("Failed to get remote drbd ip");
        return -1;
    }
    if (!CheckedAddress(address)) return -1;

    // Made beside the target and renamed over it: whatever stood at the
    // target, a link included, is replaced and never written through.
    if (!HaDirTrusted() || !UPDTFileInstall(layout.handler, kHandlerCopy, kHandlerWork).ok()) {
        ZARN_LOG("Failed to recover file: %s", layout.handler);
        return -1;
    }
    if (layout.package &&
        UPDTRunArgv({layout.tool, "--send-webapi-to-remote", "ZARN.Core.Upgrade", "status", "1"}, UPDT_RUN_AT_ROOT)
                .exit_status() < 0)
        ZARN_LOG("Failed to send remote webapi, continue");

    std::string branches[2];
    std::string scripts[2];
    int count = 0;
    if (layout.package) {
        branches[count] = kBranchCheckRequest;
        scripts[count++] = InsertScript(kLabelCheckRequest, branches[0]);
        branches[count] = WithTool(kBranchStart, layout.tool);
        scripts[count++] = InsertScript(kLabelStart, branches[1]);
    } else {
        branches[count] = WithTool(kBranchUpdatePre, layout.tool);
        scripts[count++] = InsertScript(kLabelStruct, branches[0]);
    }
    for (int i = 0; i < count; ++i) {
        // sed inserts nothing when no line matches the label: the branch's
        // own label line must stand once more in the file afterwards. A
        // handler patched in part is not sent.
        const std::string_view label = std::string_view(branches[i]).substr(0, branches[i].find('\n'));
        const int before = LineCount(kHandlerCopy, label);
        if (before < 0 ||
            !UPDTRunArgv({UPDT_TOOL_SED, "-i", scripts[i].c_str(), kHandlerCopy}, UPDT_RUN_AT_ROOT).ok() ||
            LineCount(kHandlerCopy, label) != before + 1) {
            ZARN_LOG("Failed to sed file: %s", kHandlerCopy);
            return -1;
        }
    }

    char destination[1100];
    const bool v6 = std::strchr(address, ':') != nullptr;
    std::snprintf(destination, sizeof destination, v6 ? "root@[%s]::zarnha_root" : "root@%s::zarnha_root", address);
    const UPDTWaitStatus sent = UPDTRunArgv(
        {UPDT_TOOL_RSYNC, "--port=874", "-ltsRcp", layout.password_option, kHandlerCopy, destination}, UPDT_RUN_AT_ROOT);
    if (!sent.ok()) {
        ZARN_LOG("Failed to sync the updated handle ais file to remote");
        return -1;
    }
    if (!layout.package) {
        char node[1100];
        std::snprintf(node, sizeof node, "--node=%s", remote);
        char mesg[64];
        std::snprintf(mesg, sizeof mesg, "--mesg=%s", "UPDT_PRE");
        if (!UPDTRunArgv({UPDT_TOOL_CRM_NODE_BIN, node, mesg}, UPDT_RUN_AT_ROOT).ok()) {
            ZARN_LOG("Failed to send ais to remote");
            return -1;
        }
    }
    return 0;
}

// The local mitigation setting, from the web-API tool's answer.
int LocalKptiSetting(bool *enabled)
{
    zarn::UniquePopen p =
        UPDTRunRead({UPDT_TOOL_WEBAPI, "--exec", "api=ZARN.Core.Hardware.SpectreMeltdown", "method=get", "version=1"});
    if (!p) {
        ZARN_LOG("Failed to get KPTI setting");
        return -1;
    }
    char *raw = nullptr;
    const size_t size = UPDTPipeReadAll(p.get(), &raw);
    zarn::UniqueMalloc<char> text(raw);
    p.close();
    if (size == 0) {
        ZARN_LOG("Failed to read process output");
        return -1;
    }
    zarn::UniqueJson reply(json_tokener_parse(text.get()));
    json_object *data = nullptr, *value = nullptr;
    if (!reply || !json_object_is_type(reply.get(), json_type_object) ||
        !json_object_object_get_ex(reply.get(), "data", &data) || !json_object_is_type(data, json_type_object) ||
        !json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &value) ||
        !json_object_is_type(value, json_type_boolean)) {
        ZARN_LOG("Failed to check KPTI resposne");
        return -1;
    }
    *enabled = json_object_get_boolean(value);
    return 0;
}

// The reply file, when it is root's regular file: its whole text.
enum class Reply { kRead, kCannotOpen, kCannotRead };
Reply ReadReply(const char *path, std::string &text)
{
    if (zarn::TrustedFileText(path, 0, kReplyMax, text)) return text.empty() ? Reply::kCannotRead : Reply::kRead;
    const int code = ZARNLIBCErrorCodeGet();
    return code == ZARN_E_READ || code == ZARN_E_BUFFER_SMALL ? Reply::kCannotRead : Reply::kCannotOpen;
}

// A reply has arrived; whether it is trusted is decided when it is read.
bool RegularEntry(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int UPDTPreHookNone(void) { return 0; }

int UPDTPostHookNone(void) { return 0; }

int UPDTHaInfoCopy(void)
{
    if (HAIsRunning() != 1) return 0;
    // Copied only from root's own directory and root's own file of a bounded
    // size, read through the descriptor that was checked.
    struct stat st;
    zarn::UniqueFd src;
    if (HaDirTrusted()) src = zarn::TrustedFileOpen(kInfoRemote, 0, &st);
    if (!src || st.st_size > kInfoMax || UPDTFileCopyFrom(src.get(), st, kInfoRemoteKept) != 0)
        ZARN_LOG("Failed to copy %s", kInfoRemote);
    return 0;
}

int UPDTHaAisPatch(void) { return AisPatch(kPackageLayout); }

int UPDTHaAisPatchBuiltin(void) { return AisPatch(kBuiltinLayout); }

int UPDTKptiSync(void)
{
    if (!(HAIsRunning() && HAIsActive())) return 0;
    ZARN_LOG("Start synchronizing KPTI setting");
    if (HAIsClusterHealthy() == 0) {
        ZARN_LOG("Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (ZARNLIBCFileCheckKeyValue(UPDT_SYS_INFO, "support_spectre_meltdown_mitigation", "yes", 0) == 0) {
        ZARN_LOG("Do not support KPTI");
        return 0;
    }
    ZARN_LOG("Retrieving KPTI setting");
    bool enabled = false;
    if (LocalKptiSetting(&enabled) != 0) {
        ZARN_LOG("Failed to get local KPTI setting");
        return -1;
    }
    ZARN_LOG("KPTI setting: %s", enabled ? "enabled" : "disabled");
    ZARN_LOG("Setting remote KPTI");
    if (UPDTRemoteWebApi(enabled) == 0) {
        ZARN_LOG("Failed to set remote KPTI");
        return -1;
    }
    ZARN_LOG("Succeeded in synchronizing KPTI setting");
    return 0;
}

int UPDTRemoteWebApi(bool enable)
{
    const bool package = PackageInstalled();
    const char *tool = package ? UPDT_TOOL_ZARNHA_LOCAL : UPDT_TOOL_ZARNHA;
    char remote[1024];
    if (!ToolLine(tool, "--remote-name", remote) || (DropLineEnd(remote), !remote[0])) {
        ZARN_LOG("Failed to get remote host name");
        ZARN_LOG("Failed to get remote hostname");
        return 0;
    }
    if (!CheckedHost(remote)) return 0;
    char message[kMessageSize];
    if (UPDTCmdFormat(message, sizeof message,
                      "API_REQ %8d--exec api=ZARN.Core.Hardware.SpectreMeltdown method=set version=1 "
                      "enable_spectre_meltdown_mitigation=%s",
                      static_cast<int>(::getpid()), enable ? "true" : "false") < 0) {
        ZARN_LOG("Buffer too small");
        return 0;
    }
    char reply[64];
    std::snprintf(reply, sizeof reply, kReplyFormat, static_cast<int>(::getpid()));
    // An old reply must not answer this request.
    if (::unlink(reply) != 0 && errno != ENOENT) {
        ZARN_LOG("Can't open remote response file: %s", reply);
        return 0;
    }
    const char *crm_node = package ? UPDT_TOOL_CRM_NODE_PACKAGE : UPDT_TOOL_CRM_NODE;
    if (UPDTRunArgv({crm_node, "--node", remote, "--mesg", message}, UPDT_RUN_AT_ROOT).exit_status() < 0) {
        ZARN_LOG("Command failure");
        return 0;
    }
    bool arrived = false;
    for (int i = 0; i < kReplyTests && !(arrived = RegularEntry(reply)); ++i) UPDTSleep(kReplyPause);
    if (!arrived) {
        ZARN_LOG("No response: %s", reply);
        return 0;
    }
    std::string text;
    switch (ReadReply(reply, text)) {
    case Reply::kCannotOpen:
        ZARN_LOG("Can't open remote response file: %s", reply);
        return 0;
    case Reply::kCannotRead:
        ZARN_LOG("Can't read remote response: %s", reply);
        return 0;
    case Reply::kRead:
        break;
    }
    zarn::UniqueJson answer(json_tokener_parse(text.c_str()));
    json_object *success = nullptr;
    if (answer && json_object_is_type(answer.get(), json_type_object) &&
        json_object_object_get_ex(answer.get(), "success", &success) && json_object_is_type(success, json_type_boolean) &&
        json_object_get_boolean(success))
        return 1;
    ZARN_LOG("WebAPI failure: %s", text.c_str());
    return 0;
}

int UPDTCmdFormat(char *buf, size_t size, const char *format, ...)
{
    if (!buf || size == 0 || !format) return -1;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

size_t UPDTPipeReadAll(FILE *stream, char **text)
{
    if (!stream || !text || *text) {
        ZARN_LOG("Bad parameters");
        return 0;
    }
    constexpr size_t kBlock = 1024;
    size_t cap = kBlock, used = 0;
    zarn::UniqueMalloc<char> buf(static_cast<char *>(std::calloc(cap, 1)));
    if (!buf) {
        ZARN_LOG("Can't calloc: %m");
        return 0;
    }
    for (;;) {
        used += std::fread(buf.get() + used, 1, cap - 1 - used, stream);
        if (std::ferror(stream)) {
            ZARN_LOG("Can't read from pipe: %m");
            return 0;
        }
        if (used < cap - 1) break; // the end of the stream
        char *grown = static_cast<char *>(std::realloc(buf.get(), cap + kBlock));
        if (!grown) {
            ZARN_LOG("Can't realloc: %m");
            return 0;
        }
        (void)buf.release(); // realloc has freed the old block
        buf.reset(grown);
        cap += kBlock;
    }
    buf.get()[used] = '\0';
    if (char *shrunk = static_cast<char *>(std::realloc(buf.get(), used + 1))) {
        (void)buf.release(); // realloc has freed the old block
        buf.reset(shrunk);
    }
    *text = buf.release();
    return used + 1;
}
