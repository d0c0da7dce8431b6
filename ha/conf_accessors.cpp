// The accessors of single settings of the cluster configuration.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ha_internal.h"

namespace {

// The plain or bond key family of an interface's slot.
bool IfSlot(const char *ifname, int *base, int *slot)
{
    // Both bond kinds share one family and the remaining kinds, HA_IF_OTHER included, take the
    // plain one. The outputs are set only on success.
    HAIfIndex idx{};
    if (HAIfIndexGet(ifname, &idx) != 0) return false;
    *base = idx.kind == HA_IF_BOND || idx.kind == HA_IF_OVS_BOND ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF;
    *slot = idx.index;
    return true;
}

// Offsets added to the base from IfSlot, in the order of the HAConfType keys: 34 + 2 is 36,
// HA_CONF_HA_BOND_NETMASK, and 30 + 3 is 33, HA_CONF_HA_IF_ENABLED. Reordering either enum breaks
// the sum.
enum { kIfName = 0, kIfIp = 1, kIfNetmask = 2, kIfEnabled = 3 };

// A netmask as dotted address or as prefix length.
bool NetmaskIsValid(const char *mask)
{
    if (HAAddressIsValid(mask)) return true;
    // At most three digits and nothing else, so atoi cannot overflow or stop early: "24" passes,
    // while "/24", "129" and "" fail.
    const size_t n = std::strlen(mask);
    return n > 0 && n <= 3 && std::strspn(mask, "0123456789") == n && std::atoi(mask) <= 128;
}

} // namespace

int HAConfHeartbeatIfGet(char *buf, int buflen)
{
    if (!buf || buflen < 1) {
        HA_EINVAL_LOG();
        return -1;
    }
    // The heartbeat interface is read from the DRBD interface's key.
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, buflen) != 0) {
        HA_ERR_LOG("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}

int HAConfHostnameGet(char *buf, int buflen)
{
    // Declared first so that it covers the whole call, and its destructor puts the saved priority
    // back on every return path.
    zarn::ha::PriorityRaise raise;
    if (!buf || buflen < 1) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buf, buflen) != 0) {
        HA_ERR_LOG("Failed to get host from conf.");
        return -1;
    }
    return 0;
}

int HAConfHostnameSet(const char *name)
{
    zarn::ha::PriorityRaise raise;
    // The cluster's name reaches the network and the tools: only a real one.
    if (!name || !HAHostnameIsValid(name)) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, name) != 0) {
        HA_ERR_LOG("Failed to set host to conf");
        return -1;
    }
    return 0;
}

int HANodeHostnameGet(char *buf, int buflen, int local)
{
    zarn::ha::PriorityRaise raise;
    // HANetLnxGetHostname below takes no length and may write up to HA_HOSTNAME_SIZE bytes, so a
    // smaller buffer is refused even when the name would come from the configuration.
    if (!buf || buflen < HA_HOSTNAME_SIZE) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAIsRunning() == 1) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf, buflen) != 0) {
            HA_ERR_LOG("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    // An empty host name answers 0 and a found one 1. Both are success here, so a caller may get 0
    // with an empty buf.
    if (HANetLnxGetHostname(buf) < 0) {
        HA_ERR_LOG("Failed to get hostname." ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    return 0;
}

int HAConfMainIfGet(char *buf, int buflen)
{
    zarn::ha::PriorityRaise raise;
    if (!buf || buflen < 1) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAIsRunning() == 0) return -1;
    // Cleared before the query, so the caller's old text is gone even when the query fails.
    std::memset(buf, 0, static_cast<size_t>(buflen));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, buflen) == 0 ? 0 : -1;
}

int HAConfIfValueGet(int what, const char *ifname, char *buf, int buflen)
{
    // The range check keeps base + what inside one family, 30 to 33 or 34 to 37. A larger value
    // would read the key of another setting.
    if (!ifname || !buf || buflen < 1 || what < kIfName || what > kIfEnabled) {
        HA_EINVAL_LOG();
        return -1;
    }
    int base = 0, slot = 0;
    if (!IfSlot(ifname, &base, &slot)) return -1;
    return HAConfGet(base + what, slot, buf, buflen) == 0 ? 0 : -1;
}

// The outputs are filled in turn, so after -1 ip and netmask may already have changed. *enabled is
// written only when all three values were read.
int HAConfIfAddrGet(const char *ifname, char *ip, int iplen, char *netmask, int masklen, int *enabled)
{
    zarn::ha::PriorityRaise raise;
    if (!ifname || !ip || !netmask || !enabled || iplen <= 0 || masklen <= 0) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAIsRunning() == 0) return -1;
    int base = 0, slot = 0;
    if (!IfSlot(ifname, &base, &slot)) {
        HA_ERR_LOG("Failed to parse interface %s", ifname);
        return -1;
    }
    std::memset(ip, 0, static_cast<size_t>(iplen));
    if (HAConfGet(base + kIfIp, slot, ip, iplen) != 0) {
        HA_ERR_LOG("Failed to get ip from conf. [%s] %d.", ifname, slot);
        return -1;
    }
    std::memset(netmask, 0, static_cast<size_t>(masklen));
    if (HAConfGet(base + kIfNetmask, slot, netmask, masklen) != 0) {
        HA_ERR_LOG("Failed to get netmask from conf. [%s] %d.", ifname, slot);
        return -1;
    }
    // Takes a value of full size, so that the comparison sees all of it. Only the exact text
    // "true" gives 1; an empty value or "TRUE" gives 0.
    char flag[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(base + kIfEnabled, slot, flag, sizeof flag) != 0) {
        HA_ERR_LOG("Failed to get if enabled from conf. [%s] %d.", ifname, slot);
        return -1;
    }
    *enabled = std::strcmp(flag, "true") == 0 ? 1 : 0;
    return 0;
}

int HAConfIfSet(const char *ifname, const char *ip, const char *netmask, int enable)
{
    zarn::ha::PriorityRaise raise;
    // Any enable other than 1 disables the interface.
    const char *flag = enable == 1 ? "true" : "false";
    if (!ip || !netmask || !ifname) {
        HA_EINVAL_LOG();
        return -1;
    }
    // The address goes to the cluster's address agent.
    if (enable == 1 && (!HAAddressIsValid(ip) || !NetmaskIsValid(netmask))) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAIsRunning() == 0) {
        HA_ERR_LOG("ha not runnign");
        return -1;
    }
    int base = 0, slot = 0;
    if (!IfSlot(ifname, &base, &slot)) {
        HA_ERR_LOG("Failed to parse interface %s", ifname);
        return -1;
    }
    auto set = [&](int type, const char *value) {
        if (HAConfSet(type, slot, value) != 0) HA_ERR_LOG("Failed to set config:%d. idx:%d.", type, slot);
    };
    // Disabling writes the flag alone, so the slot keeps the name, address and netmask stored
    // earlier.
    if (enable == 1) {
        set(base + kIfName, ifname);
        set(base + kIfIp, ip);
        set(base + kIfNetmask, netmask);
    }
    set(base + kIfEnabled, flag);
    // Comes after the writes, so that the restart follows the new settings. A failure here answers
    // -1 but leaves them stored.
    if (HAIpRestart() < 0) {
        HA_ERR_LOG("Failed to restart ip.");
        return -1;
    }
    return 0;
}

int HAConfOriginalMacGet(unsigned index, char *buf, int buflen)
{
    zarn::ha::PriorityRaise raise;
    if (!buf || buflen <= 0) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (HAIsRunning() == 1) {
        std::memset(buf, 0, static_cast<size_t>(buflen));
        // An empty stored value counts as missing and falls through to the interface's own
        // address.
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(index), buf, buflen) == 0 && buf[0]) return 0;
    } else {
        HA_LOG(LOG_INFO, "HA is not running");
    }
    // The socket carries no traffic: the interface ioctl just needs a descriptor to act on.
    zarn::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;
    struct ifreq req{};
    // Index 3 asks for "ovs_eth3".
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "ovs_eth%u", index);
    if (::ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0) {
        HA_ERR_LOG("Failed to get original mac: %s. %s", req.ifr_name, std::strerror(errno));
        return -1;
    }
    // Read as unsigned, since a plain char may be signed and the byte 0xa5 would then print as
    // ffffffa5.
    const auto *a = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
    // Six bytes make 17 characters, so buf needs 18 bytes to hold the whole address with its
    // terminator.
    std::snprintf(buf, static_cast<size_t>(buflen), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

// Stops at the first failure, leaving the settings before it already cleared. A further call
// starts again from the first one.
int HAConfRemoteClean()
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR_LOG("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERR_LOG("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR_LOG("failed to clean remote ip.");
        return -1;
    }
    // The MAC address has one key per slot, so all HA_CONF_SLOTS of them are emptied, whether used
    // or not.
    for (int slot = 0; slot < HA_CONF_SLOTS; ++slot) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, slot, "") != 0) {
            HA_ERR_LOG("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}
