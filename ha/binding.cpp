// The binding state, the cluster's addresses and the tool environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ha_internal.h"
#include "zarn/fresh_file.h"
#include "zarn/trusted_file.h"

namespace {

// The progress value at which HAIsBinding takes the binding as finished; other values count as
// still under way.
constexpr int kBindingDone = 7;

int ProgressGet(const char *key, const char *failure, int *progress)
{
    // The output is zeroed before the read, so after a failed read the caller holds 0 along with
    // the -1. Text with no leading number also parses as 0, but returns success.
    if (!progress) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return -1;
    }
    *progress = 0;
    char value[1024] = {};
    if (!zarn::ha::TrustedKeyGet(HA_STATUS_PATH, key, value, sizeof value)) {
        HA_ERR_LOG("%s" ZARN_ERR_FMT, failure, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    *progress = static_cast<int>(std::strtol(value, nullptr, 10));
    return 0;
}

// The key=value writer replaces the file through a synced temporary file
// and a rename, keeping its mode.
int ProgressSet(const char *key, const char *failure, int progress)
{
    // Sixteen bytes hold any 32-bit int: "-2147483648" takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", progress);
    // Only a result of 1 counts as written; 0 is treated as a failure like a negative one.
    if (ZARNLIBCFileSetKeyValue(HA_STATUS_PATH, key, text, "%s=\"%s\"\n") != 1) {
        HA_ERR_LOG("%s" ZARN_ERR_FMT, failure, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    return 0;
}

} // namespace

// Binding and unbinding keep separate keys in the same status file, so setting one leaves the
// other's progress readable.
int HABindingProgressGet(int *progress)
{
    return ProgressGet("BINDING", "Failed to get binding progress ", progress);
}

int HAUnbindingProgressGet(int *progress)
{
    return ProgressGet("UNBINDING", "Failed to get unbinding progress ", progress);
}

int HABindingProgressSet(int progress)
{
    return ProgressSet("BINDING", "Failed to set binding progress ", progress);
}

int HAUnbindingProgressSet(int progress)
{
    return ProgressSet("UNBINDING", "Failed to set unbinding progress ", progress);
}

// The passive marker answers yes by itself. Otherwise a status file must pass the marker test and
// be readable, or the answer is 0. With a readable file, progress 3 gives 1, progress 7 gives 0,
// and a value of 0 still gives 1.
int HAIsBinding()
{
    if (zarn::TrustedMarker(HA_PASSIVE_BINDING_MARKER)) return 1;
    if (!zarn::TrustedMarker(HA_STATUS_PATH)) return 0;
    int progress = 0;
    if (HABindingProgressGet(&progress) != 0) return 0;
    return progress == kBindingDone ? 0 : 1;
}

int HAFileHasLine(const char *path, const char *text)
{
    if (!path || !text) return 0;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) return 0;
    char line[1024];
    while (std::fgets(line, sizeof line, f.get())) {
        char trimmed[1024] = {};
        if (ZARNLIBCStrTrim(line, trimmed, nullptr) <= 0) continue;
        if (std::strcmp(trimmed, text) == 0) return 1;
    }
    return 0;
}

int HAIsHaAddress(const char *address)
{
    // Only a result of 0 from HAIsRunning ends the check here; any other value goes on to the two
    // address files.
    if (!address || HAIsRunning() == 0) return 0;
    return HAFileHasLine(HA_IP_LOCAL_PATH, address) == 1 || HAFileHasLine(HA_IP_REMOTE_PATH, address) == 1 ? 1 : 0;
}

// Takes the first line off the file by writing the remaining lines to a fresh file and installing
// that over the original. The line reaches buf only after the install has succeeded, so on an
// error buf is untouched. An empty file also returns 0 with buf untouched, so callers must set buf
// beforehand to tell the cases apart.
int HAFilePopFirstLine(const char *path, char *buf, int buflen)
{
    if (!path || !buf || buflen <= 0) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return -1;
    }
    zarn::UniqueFile in(std::fopen(path, "re"));
    if (!in) return -1;
    struct stat st;
    if (::fstat(fileno(in.get()), &st) != 0) return -1;
    zarn::FreshFile tmp;
    if (!tmp.Create(path) || !tmp.stream()) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    FILE *out = tmp.stream();
    zarn::UniqueMalloc<char> line;
    // getline grows the buffer and records its size here, so line and cap belong together across
    // all the calls.
    size_t cap = 0;
    ssize_t len = ::getline(zarn::InOutParam(line), &cap, in.get());
    std::string first;
    // Copied out because the next getline reuses the buffer. The line break stays part of the
    // line.
    if (len > 0) first.assign(line.get(), static_cast<size_t>(len));
    while ((len = ::getline(zarn::InOutParam(line), &cap, in.get())) > 0) {
        if (std::fwrite(line.get(), 1, static_cast<size_t>(len), out) != static_cast<size_t>(len)) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
    }
    // getline ends the loop in the same way at end of file and on a read error. Without this test
    // a failed read would install a shortened file and lose the remaining lines.
    if (std::ferror(in.get())) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    // The rest keeps the file's mode (its owner is ours) and is on disk
    // before it replaces it.
    st.st_uid = static_cast<uid_t>(-1);
    st.st_gid = static_cast<gid_t>(-1);
    if (const int err = tmp.Install(path, &st)) {
        ZARN_ERR(err);
        return -1;
    }
    if (!first.empty()) zarn::ha::CopyCut(buf, static_cast<size_t>(buflen), first.c_str());
    return 0;
}

// Returns how many entries were filled, or -1 for bad arguments. A name, address or netmask that
// cannot be read leaves that field empty, but the entry still counts.
int HAEnabledIfListGet(HAIfEntry entries[HA_IF_ENTRIES], int count)
{
    zarn::ha::PriorityRaise raise;
    if (!entries || count != HA_IF_ENTRIES) {
        HA_ERR_LOG("%s", std::strerror(EINVAL));
        return -1;
    }
    std::memset(entries, 0, sizeof(HAIfEntry) * HA_IF_ENTRIES);
    int n = 0;
    char value[HA_CONF_VALUE_SIZE];
    // Each read overwrites the shared value buffer, so its content must be used or copied before
    // the next read.
    auto read = [&](int type, int slot, const char *failure) {
        value[0] = '\0';
        if (HAConfGet(type, slot, value, sizeof value) != 0) {
            HA_ERR_LOG("%s %d.", failure, slot);
            value[0] = '\0';
            return false;
        }
        return true;
    };
    auto fill = [&](int base, int slot) {
        // Advances n without a check; the loop condition covers the first fill of a slot and the
        // test between the two fills covers the second.
        HAIfEntry &e = entries[n++];
        if (read(base, slot, "Failed to get if from conf.")) zarn::ha::CopyCut(e.ifname, sizeof e.ifname, value);
        // Relies on the address and netmask types directly following the interface type, for plain
        // and bond interfaces alike.
        if (read(base + 1, slot, "Failed to get ip from conf.")) zarn::ha::CopyCut(e.ip, sizeof e.ip, value);
        if (read(base + 2, slot, "Failed to get if from conf.")) zarn::ha::CopyCut(e.netmask, sizeof e.netmask, value);
    };
    // Twelve entries, even where plain and bond interfaces of every slot
    // would give more: the first twelve enabled ones in slot order.
    for (int slot = 0; slot < HA_CONF_SLOTS && n < HA_IF_ENTRIES; ++slot) {
        if (read(HA_CONF_HA_IF_ENABLED, slot, "Failed to get if from conf.") && std::strcmp(value, "true") == 0)
            fill(HA_CONF_HA_IF, slot);
        if (n == HA_IF_ENTRIES) break;
        if (read(HA_CONF_HA_BOND_IF_ENABLED, slot, "Failed to get bond if from conf.") &&
            std::strcmp(value, "true") == 0)
            fill(HA_CONF_HA_BOND_IF, slot);
    }
    return n;
}

namespace {

// Whether PATH holds dir as one of its elements.
bool HasElement(const std::string &path, const std::string &dir)
{
    // Compares complete elements, so "/usr/bin" is not found in "/usr/bin2:/bin".
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, dir) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

} // namespace

int HAToolEnvSet()
{
    std::string path;
    if (HAEnvGet("PATH", &path) < 0) {
        HA_ERR_LOG("Failed to get env of PATH");
        return -1;
    }
    // Whole elements, and never an empty one: that would be the current
    // directory.
    std::string fixed;
    // Drops the empty pieces: ":/bin::/sbin:" becomes "/bin:/sbin". Setting end to the size at the
    // last element makes start pass the size and ends the loop.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) fixed += (fixed.empty() ? "" : ":") + path.substr(start, end - start);
        start = end + 1;
    }
    // Each missing directory goes in front, so the last one listed comes first: "/bin" becomes
    // "/usr/bin", the package's usr/bin, its sbin, then "/bin". One already present keeps its
    // place.
    for (const char *dir : {HA_PKG_TARGET "/sbin", HA_PKG_TARGET "/usr/bin", "/usr/bin"})
        if (!HasElement(fixed, dir)) fixed = fixed.empty() ? dir : std::string(dir) + ":" + fixed;
    // Added at the end, so the directories before it win when a tool exists in both.
    if (!HasElement(fixed, "/usr/local/bin")) fixed += fixed.empty() ? "/usr/local/bin" : ":/usr/local/bin";
    if (::setenv("PATH", fixed.c_str(), 1) != 0) {
        HA_ERR_LOG("%s", std::strerror(errno));
        return -1;
    }
    // PATH has already been changed by now, so a failure here returns -1 with the new PATH in
    // force.
    if (::setenv("OCF_ROOT", HA_TOOL_OCF_ROOT, 1) != 0) {
        HA_ERR_LOG("%s", std::strerror(errno));
        return -1;
    }
    return 0;
}
