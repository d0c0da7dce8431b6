/*
 * Gives the HA code its small helpers for formatting text, reading the environment, classifying
 * interface names, finding the host name and checking input. HASnprintf treats cut text as an
 * error, and HAEnvGet relies on that to refuse overlong values, while HAStringPrintf returns the
 * cut text. HAIfIndexGet parses a number only after HAIfKindGet knows the prefix.
 * HAOriginalHostnameString logs a failed lookup but still returns a string.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ha_internal.h"
#include "zarn/trusted_file.h"

namespace {

// Tried in this order, so a usable file in /tmp wins over the one in /var/lib/ha.
constexpr const char *kHostnameFiles[] = {"/tmp/.ha.hostname.original", "/var/lib/ha/ha.hostname.original"};

struct IfPrefix {
    const char *prefix;
    int kind;
};
// Tested in this order: "ovs_bond3" is not an "ovs_eth" name.
constexpr IfPrefix kIfPrefixes[] = {
    {"eth", HA_IF_ETH}, {"ntb_eth", HA_IF_ETH}, {"bond", HA_IF_BOND}, {"ovs_eth", HA_IF_OVS_ETH}, {"ovs_bond", HA_IF_OVS_BOND},
};

} // namespace

namespace zarn::ha {

// The mask drops the facility bits; levels more severe than LOG_ERR fall to the default and read
// ERROR too.
const char *LevelWord(int priority)
{
    switch (priority & LOG_PRIMASK) {
    case LOG_ERR:
        return "ERROR";
    case LOG_WARNING:
        return "WARN";
    case LOG_NOTICE:
        return "NOTICE";
    case LOG_INFO:
        return "INFO";
    case LOG_DEBUG:
        return "DEBUG";
    default:
        return "ERROR";
    }
}

} // namespace zarn::ha

// With size 4, "abc" returns 3 but "abcd" returns -1, leaving the cut "abc" in buf.
int HASnprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    return n;
}

std::string HAStringPrintf(const char *format, ...)
{
    char buf[4096] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Returns 0 when set, even to an empty value, 1 when unset, with out cleared, and -1 on error,
// with out untouched.
int HAEnvGet(const std::string &name, std::string *out)
{
    if (name.empty() || !out) {
        HA_ERR_LOG("Bad parameter");
        return -1;
    }
    const char *value = std::getenv(name.c_str());
    if (!value) {
        out->clear();
        return 1;
    }
    char buf[4096];
    if (HASnprintf(buf, sizeof buf, "%s", value) < 0) {
        HA_ERR_LOG("Failed to do HASnprintf");
        return -1;
    }
    *out = buf;
    return 0;
}

int HAIfKindGet(const char *ifname)
{
    if (!ifname) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return HA_IF_OTHER;
    }
    for (const auto &p : kIfPrefixes)
        if (std::strncmp(ifname, p.prefix, std::strlen(p.prefix)) == 0) return p.kind;
    return HA_IF_OTHER;
}

int HAIfIndexGet(const char *ifname, HAIfIndex *out)
{
    if (!ifname || !out) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    out->kind = HAIfKindGet(ifname);
    if (out->kind == HA_IF_OTHER) {
        ZARN_ERR(ZARN_E_IFACE_INDEX);
        return -1;
    }
    // The skipped prefix takes at most 8 characters and the index at most two digits: "ovs_bond12"
    // gives 12, "eth123" also 12, and "bond" fails.
    if (std::sscanf(ifname, "%*8[a-z_]%2d", &out->index) != 1) {
        HA_ERR_LOG("Failed to get index from %s", ifname);
        return -1;
    }
    return 0;
}

// Returns 1 on success; buf must have room for HA_HOSTNAME_SIZE bytes.
int HAGetOriginalHostname(char *buf)
{
    if (!buf) {
        HA_ERR_LOG("Bad parameter.");
        return -1;
    }
    for (const char *path : kHostnameFiles) {
        // Only root's regular file names the host; nothing planted is waited on.
        zarn::UniqueFile f = zarn::TrustedFileStream(path, 0);
        if (!f) continue;
        // The first file that opens decides, even when it holds no name.
        char line[HA_HOSTNAME_SIZE] = {};
        if (std::fgets(line, sizeof line, f.get()) && line[0]) {
            std::memcpy(buf, line, std::strlen(line) + 1);
            return 1;
        }
        break;
    }
    const int r = HANetLnxGetHostname(buf);
    if (r != 1) HA_ERR_LOG("Failed to get hostname." ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
    return r;
}

std::string HAOriginalHostnameString()
{
    char buf[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(buf) != 1) HA_ERR_LOG("Failed to get hostname.");
    return buf;
}

bool HAHostnameIsValid(const char *name)
{
    if (!name || !name[0] || name[0] == '-') return false;
    size_t n = 0;
    for (const char *c = name; *c; ++c, ++n) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
        // n counts the characters before this one, so the longest valid name leaves room for the
        // terminating null.
        if (!ok || n >= HA_HOSTNAME_SIZE - 1) return false;
    }
    return true;
}

bool HAAddressIsValid(const char *address)
{
    if (!address) return false;
    unsigned char a[16];
    return ::inet_pton(AF_INET, address, a) == 1 || ::inet_pton(AF_INET6, address, a) == 1;
}
