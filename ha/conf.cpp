#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ha_internal.h"
#include "zarn/trusted_file.h"

namespace {

constexpr const char kQuotedLine[] = "%s=\"%s\"\n";

struct ConfKey {
    const char *name;
    int width;
};

// By type 0-40; 30-40 exist once per slot.
constexpr ConfKey kKeys[] = {
    {"drbd_if", 16},
    {"drbd_if_origin", 16},
    {"drbd_ip0", 20},
    {"drbd_ip1", 20},
    {"drbd_netmask", 20},
    {"drbd_bond_mode_origin", 2},
    {"drbd_mtu_origin", 6},
    {"host0", 64},
    {"host1", 64},
    {"ip0", 20},
    {"ip1", 20},
    {"ping_serv_ip", 20},
    {"corosync_key", 10},
    {"ha_sn", 36},
    {"ha_sn_custom", 32},
    {"ha_model", 16},
    {"ha_unique", 64},
    {"ha_hostname", 64},
    {"ha_if_main", 16},
    {"ha_gateway", 20},
    {"begin_time", 32},
    {"is_hybrid", 8},
    {"model_group", 16},
    {"model0", 64},
    {"model1", 64},
    {"maxdisks0", 4},
    {"maxdisks1", 4},
    {"sn0", 16},
    {"sn1", 16},
    {"lan_num", 8},
    {"ha_if", 16},
    {"ha_ip", 20},
    {"ha_netmask", 20},
    {"ha_if_enabled", 8},
    {"ha_bond_if", 16},
    {"ha_bond_ip", 20},
    {"ha_bond_netmask", 20},
    {"ha_bond_if_enabled", 8},
    {"ha_mac_", 18},
    {"mac0_", 18},
    {"mac1_", 18},
};
constexpr int kLastPlain = HA_CONF_LAN_NUM;
constexpr int kFirstIndexed = HA_CONF_HA_IF;
constexpr int kLastReal = HA_CONF_MAC1;
constexpr int kLastVirtual = HA_CONF_REMOTE_MAC;

// Virtual types 41-48: the real type for host direction 0 and 1.
constexpr int kVirtualMap[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, {HA_CONF_HOST0, HA_CONF_HOST1},
    {HA_CONF_HOST1, HA_CONF_HOST0},       {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

bool Cacheable(int real) { return real != HA_CONF_COROSYNC_KEY; }

// What the file's line format can carry: a line break would start another
// key, a double quote would end the value early.
bool StorableValue(const char *value) { return !std::strpbrk(value, "\r\n\""); }

void LogInvalid() { HA_ERR_LOG("%s", std::strerror(EINVAL)); }

// The record's field of a type and slot, in the record's own layout.
char *Field(HAConfRecord *rec, int type, int slot)
{
    switch (type) {
#define HA_PLAIN(t, f)                                                                                                 \
    case t:                                                                                                            \
        return rec->f
#define HA_SLOT(t, f)                                                                                                  \
    case t:                                                                                                            \
        return rec->f[slot]
        HA_PLAIN(HA_CONF_DRBD_IF, drbd_if);
        HA_PLAIN(HA_CONF_DRBD_IF_ORIGIN, drbd_if_origin);
        HA_PLAIN(HA_CONF_DRBD_IP0, drbd_ip0);
        HA_PLAIN(HA_CONF_DRBD_IP1, drbd_ip1);
        HA_PLAIN(HA_CONF_DRBD_NETMASK, drbd_netmask);
        HA_PLAIN(HA_CONF_DRBD_BOND_MODE_ORIGIN, drbd_bond_mode_origin);
        HA_PLAIN(HA_CONF_DRBD_MTU_ORIGIN, drbd_mtu_origin);
        HA_PLAIN(HA_CONF_HOST0, host0);
        HA_PLAIN(HA_CONF_HOST1, host1);
        HA_PLAIN(HA_CONF_IP0, ip0);
        HA_PLAIN(HA_CONF_IP1, ip1);
        HA_PLAIN(HA_CONF_PING_SERV_IP, ping_serv_ip);
        HA_PLAIN(HA_CONF_COROSYNC_KEY, corosync_key);
        HA_PLAIN(HA_CONF_HA_SN, ha_sn);
        HA_PLAIN(HA_CONF_HA_SN_CUSTOM, ha_sn_custom);
        HA_PLAIN(HA_CONF_HA_MODEL, ha_model);
        HA_PLAIN(HA_CONF_HA_UNIQUE, ha_unique);
        HA_PLAIN(HA_CONF_HA_HOSTNAME, ha_hostname);
        HA_PLAIN(HA_CONF_HA_IF_MAIN, ha_if_main);
        HA_PLAIN(HA_CONF_HA_GATEWAY, ha_gateway);
        HA_PLAIN(HA_CONF_BEGIN_TIME, begin_time);
        HA_PLAIN(HA_CONF_IS_HYBRID, is_hybrid);
        HA_PLAIN(HA_CONF_MODEL_GROUP, model_group);
        HA_PLAIN(HA_CONF_MODEL0, model0);
        HA_PLAIN(HA_CONF_MODEL1, model1);
        HA_PLAIN(HA_CONF_MAXDISKS0, maxdisks0);
        HA_PLAIN(HA_CONF_MAXDISKS1, maxdisks1);
        HA_PLAIN(HA_CONF_SN0, sn0);
        HA_PLAIN(HA_CONF_SN1, sn1);
        HA_PLAIN(HA_CONF_LAN_NUM, lan_num);
        HA_SLOT(HA_CONF_HA_IF, ha_if);
        HA_SLOT(HA_CONF_HA_IP, ha_ip);
        HA_SLOT(HA_CONF_HA_NETMASK, ha_netmask);
        HA_SLOT(HA_CONF_HA_IF_ENABLED, ha_if_enabled);
        HA_SLOT(HA_CONF_HA_BOND_IF, ha_bond_if);
        HA_SLOT(HA_CONF_HA_BOND_IP, ha_bond_ip);
        HA_SLOT(HA_CONF_HA_BOND_NETMASK, ha_bond_netmask);
        HA_SLOT(HA_CONF_HA_BOND_IF_ENABLED, ha_bond_if_enabled);
        HA_SLOT(HA_CONF_HA_MAC, ha_mac_);
        HA_SLOT(HA_CONF_MAC0, mac0_);
        HA_SLOT(HA_CONF_MAC1, mac1_);
#undef HA_PLAIN
#undef HA_SLOT
    }
    return nullptr;
}

// The cache is root's file in /tmp: anything else standing there (a planted
// link, FIFO or someone else's file) is never read.
bool CacheValueGet(const char *key, char value[HA_CONF_VALUE_SIZE])
{
    const zarn::UniqueFd fd = zarn::TrustedFileOpen(HA_CONF_CACHE_PATH, 0);
    return fd && HAConfFileValueGet(zarn::DescriptorPath(fd.get()).c_str(), key, value);
}

// After a write that the cache does not follow: the next read goes to the
// configuration.
void CacheInvalidate() { ::unlink(HA_CONF_CACHE_PATH); }

int CacheWrite(const char *key, const char *value, const char *format)
{
    // The key=value writer replaces whatever another user planted at the
    // name in /tmp, unread.
    return ZARNLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, format);
}

// Builds the key of a type and index; logs as HAConfGet and HAConfSet do.
bool MappedKey(int type, int index, int *real, char key[HA_CONF_KEY_SIZE])
{
    if (!HAConfTypeMap(type, real)) {
        HA_ERR_LOG("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (!HAConfKeyGet(*real, index, key)) {
        HA_ERR_LOG("Failed to get the key of conf type %d, idx %d", *real, index);
        return false;
    }
    return true;
}

// Copies text into a field of width bytes, cut to width - 1 characters.
void CopyCut(char *field, int width, const char *text)
{
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(width - 1));
    std::memcpy(field, text, n);
    field[n] = '\0';
}

} // namespace

bool HAConfKeyGet(int type, int index, char key[HA_CONF_KEY_SIZE])
{
    if (type < 0 || type > kLastReal || !key) {
        LogInvalid();
        return false;
    }
    if (type >= kFirstIndexed) {
        if (index < 0 || index >= HA_CONF_SLOTS) {
            LogInvalid();
            return false;
        }
        return HASnprintf(key, HA_CONF_KEY_SIZE, "%s%d", kKeys[type].name, index) >= 0;
    }
    return HASnprintf(key, HA_CONF_KEY_SIZE, "%s", kKeys[type].name) >= 0;
}

bool HAConfTypeMap(int type, int *real)
{
    if (type < 0 || type > kLastVirtual || !real) {
        LogInvalid();
        return false;
    }
    if (type <= kLastReal) {
        *real = type;
        return true;
    }
    const int direction = HAHostDirectionGet();
    if (direction < 0) {
        HA_ERR_LOG("Failed to get host direction");
        HA_ERR_LOG("Failed to map virtual conf type %d to real conf type", type);
        return false;
    }
    *real = kVirtualMap[type - kLastReal - 1][direction];
    return true;
}

int HAHostDirectionGet()
{
    zarn::ha::PriorityRaise raise;
    char host0[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) {
        HA_ERR_LOG("Failed to get conf %s", "host0");
        return -1;
    }
    char self[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(self) <= 0) {
        HA_ERR_LOG("Failed to get host name");
        return -1;
    }
    return std::strcmp(host0, self) == 0 ? 0 : 1;
}

bool HAConfFileValueGet(const char *path, const char *key, char value[HA_CONF_VALUE_SIZE])
{
    if (!path || !key || !value) {
        LogInvalid();
        return false;
    }
    zarn::UniqueSzList keys(ZARNLIBCSzListAlloc(1024));
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!keys || !hash) {
        HA_ERR_LOG("%s", std::strerror(ENOMEM));
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return false;
    }
    if (ZARNLIBCSzListPush(zarn::InOutParam(keys), key) < 0) {
        HA_ERR_LOG("Failed to push key into list");
        return false;
    }
    if (ZARNLIBCFileGetKeys(path, keys.get(), zarn::InOutParam(hash), "=") != 1) return false;
    const char *found = ZARNLIBCSzHashGetValue(hash.get(), key);
    if (!found) {
        HA_ERR_LOG("Failed to get value from hash");
        return false;
    }
    if (HASnprintf(value, HA_CONF_VALUE_SIZE, "%s", found) < 0) {
        HA_ERR_LOG("%s", std::strerror(ENOBUFS));
        return false;
    }
    return true;
}

int HAConfGet(int type, int index, char *buf, int buflen)
{
    if (!buf || buflen <= 0) {
        LogInvalid();
        return -1;
    }
    int real = 0;
    char key[HA_CONF_KEY_SIZE] = {};
    if (!MappedKey(type, index, &real, key)) return -1;
    char value[HA_CONF_VALUE_SIZE] = {};
    const bool cacheable = Cacheable(real);
    if (!(cacheable && CacheValueGet(key, value))) {
        if (!HAConfFileValueGet(HA_CONF_PATH, key, value)) return -1;
        // A value with a quote would not read back the same from the cache.
        if (cacheable && StorableValue(value) && CacheWrite(key, value, nullptr) < 0) HA_ERR_LOG("Failed to set key");
    }
    if (buflen == 31 && real == HA_CONF_HA_SN_CUSTOM) {
        // The custom serial number's reader takes the 31 bytes as they are.
        std::memcpy(buf, value, 31);
        return 0;
    }
    CopyCut(buf, buflen, value);
    return 0;
}

int HAConfSet(int type, int index, const char *value)
{
    if (!value) {
        LogInvalid();
        return -1;
    }
    int real = 0;
    char key[HA_CONF_KEY_SIZE] = {};
    if (!MappedKey(type, index, &real, key)) return -1;
    if (!StorableValue(value)) {
        HA_ERR_LOG("Failed to set key: %s", kKeys[real].name);
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (ZARNLIBCFileSetKeyValue(HA_CONF_PATH, key, value, kQuotedLine) < 0) {
        HA_ERR_LOG("Failed to set key: %s", kKeys[real].name);
        return -1;
    }
    if (Cacheable(real) && CacheWrite(key, value, kQuotedLine) < 0) {
        // A cache that missed the change must not answer the old value.
        CacheInvalidate();
        HA_ERR_LOG("Failed to set key: %s", kKeys[real].name);
        return -1;
    }
    return 0;
}

int HAConfHashSet(SzHash **hash, int type, const char *value, int index)
{
    if (!hash || !*hash || !value || type < 0 || type > kLastReal) {
        LogInvalid();
        return -1;
    }
    char key[HA_CONF_KEY_SIZE] = {};
    if (type >= kFirstIndexed) {
        if (index < 0) {
            HA_ERR_LOG("Invalid index: %d", index);
            return -1;
        }
        HASnprintf(key, sizeof key, "%s%d", kKeys[type].name, index);
    } else {
        HASnprintf(key, sizeof key, "%s", kKeys[type].name);
    }
    // The corosync key is a secret: its value never reaches the log.
    const char *shown = type == HA_CONF_COROSYNC_KEY ? "***" : value;
    if (!StorableValue(value) || ZARNLIBCSzHashSetValue(hash, key, value) < 0) {
        HA_ERR_LOG("Failed to set hash, key: %s, value: %s", key, StorableValue(value) ? shown : "(refused)");
        return -1;
    }
    return 0;
}

int HAConfHashCommit(SzHash *hash)
{
    if (!hash) {
        LogInvalid();
        return -1;
    }
    if (ZARNLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERR_LOG("Failed to set keys to ha.conf");
        return -1;
    }
    if (::unlink(HA_CONF_CACHE_PATH) != 0) HA_LOG(LOG_WARNING, "Failed to remove /tmp/.ha.conf: %m");
    return 0;
}

int HAConfRecordLoad(HAConfRecord *rec)
{
    if (!rec) {
        LogInvalid();
        return -1;
    }
    int result = -1;
    char value[HA_CONF_VALUE_SIZE];
    auto load = [&](int type, int slot, const char *key, int absent_level) {
        const int rc = ZARNLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof value, 0);
        if (rc < 0) {
            HA_ERR_LOG("Failed to get key:%s", key);
        } else if (rc == 0) {
            HA_LOG(absent_level, "There is no key:%s", key);
        } else {
            CopyCut(Field(rec, type, slot), kKeys[type].width, value);
            result = 0;
        }
    };
    for (int type = 0; type <= kLastPlain; ++type) load(type, 0, kKeys[type].name, LOG_DEBUG);
    for (int type = kFirstIndexed; type <= kLastReal; ++type) {
        for (int slot = 0; slot < HA_CONF_SLOTS; ++slot) {
            char key[HA_CONF_KEY_SIZE];
            HAConfKeyGet(type, slot, key);
            load(type, slot, key, LOG_ERR);
        }
    }
    return result;
}

int HAConfRecordSave(const HAConfRecord *rec)
{
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!hash) {
        HA_ERR_LOG("Failed to alloc");
        return -1;
    }
    if (!rec) {
        LogInvalid();
        return -1;
    }
    auto put = [&](int type, int slot, const char *key) {
        // Fields are terminated strings of their width; a full one is cut.
        char text[HA_CONF_VALUE_SIZE];
        CopyCut(text, kKeys[type].width, Field(const_cast<HAConfRecord *>(rec), type, slot));
        if (!StorableValue(text) || ZARNLIBCSzHashSetValue(zarn::InOutParam(hash), key, text) < 0) {
            HA_ERR_LOG("Failed to set hash, key: %s, value: %s", key, StorableValue(text) ? text : "(refused)");
            return false;
        }
        return true;
    };
    for (int type = 0; type <= kLastPlain; ++type)
        if (type != HA_CONF_COROSYNC_KEY && !put(type, 0, kKeys[type].name)) return -1;
    for (int type = kFirstIndexed; type <= kLastReal; ++type) {
        for (int slot = 0; slot < HA_CONF_SLOTS; ++slot) {
            char key[HA_CONF_KEY_SIZE];
            HAConfKeyGet(type, slot, key);
            if (!put(type, slot, key)) return -1;
        }
    }
    if (ZARNLIBCFileSetKeys(HA_CONF_PATH, hash.get(), nullptr, kQuotedLine) <= 0) {
        HA_ERR_LOG("Failed to set keys to ha.conf");
        return -1;
    }
    CacheInvalidate();
    return 0;
}

int HAConfReset()
{
    struct stat st;
    if (::stat(HA_CONF_DEFAULT_PATH, &st) == 0 && S_ISREG(st.st_mode)) {
        if (ZARNLIBCExec("/bin/cp", "-f", HA_CONF_DEFAULT_PATH, HA_CONF_PATH, nullptr) != 0) {
            HA_ERR_LOG("Failed to copy ha.conf.");
            return -1;
        }
        CacheInvalidate();
        return 0;
    }
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    zarn::UniqueSzList keys(ZARNLIBCSzListAlloc(1024));
    if (!hash || !keys) {
        HA_ERR_LOG("Failed to alloc.");
        return -1;
    }
    if (ZARNLIBCFileGetPair(HA_CONF_PATH, zarn::InOutParam(hash)) == -1) {
        HA_ERR_LOG("Failed to get pair.");
        return -1;
    }
    if (ZARNLIBCSzHashEnumKey(hash.get(), zarn::InOutParam(keys)) == -1) {
        HA_ERR_LOG("Failed to enum key.");
        return -1;
    }
    for (int i = 0; i < keys->count; ++i) {
        const char *key = ZARNLIBCSzListGet(keys.get(), i);
        if (ZARNLIBCSzHashSetValue(zarn::InOutParam(hash), key, "") < 0)
            HA_ERR_LOG("Failed to set hash key(%s) for empty string value.", key);
    }
    if (ZARNLIBCFileSetKeys(HA_CONF_PATH, hash.get(), nullptr, kQuotedLine) <= 0) {
        HA_ERR_LOG("Failed to set keys to ha.conf");
        return -1;
    }
    CacheInvalidate();
    return 0;
}

// ---- Accessors.

namespace {

// The plain or bond key family of an interface's slot.
bool IfSlot(const char *ifname, int *base, int *slot)
{
    HAIfIndex idx{};
    if (HAIfIndexGet(ifname, &idx) != 0) return false;
    *base = idx.kind == HA_IF_BOND || idx.kind == HA_IF_OVS_BOND ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF;
    *slot = idx.index;
    return true;
}

enum { kIfName = 0, kIfIp = 1, kIfNetmask = 2, kIfEnabled = 3 };

// A netmask as dotted address or as prefix length.
bool NetmaskIsValid(const char *mask)
{
    if (HAAddressIsValid(mask)) return true;
    const size_t n = std::strlen(mask);
    return n > 0 && n <= 3 && std::strspn(mask, "0123456789") == n && std::atoi(mask) <= 128;
}

} // namespace

int HAConfHeartbeatIfGet(char *buf, int buflen)
{
    if (!buf || buflen < 1) {
        LogInvalid();
        return -1;
    }
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, buflen) != 0) {
        HA_ERR_LOG("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}

int HAConfHostnameGet(char *buf, int buflen)
{
    zarn::ha::PriorityRaise raise;
    if (!buf || buflen < 1) {
        LogInvalid();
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
        LogInvalid();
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
    if (!buf || buflen < HA_HOSTNAME_SIZE) {
        LogInvalid();
        return -1;
    }
    if (HAIsRunning() == 1) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf, buflen) != 0) {
            HA_ERR_LOG("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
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
        LogInvalid();
        return -1;
    }
    if (HAIsRunning() == 0) return -1;
    std::memset(buf, 0, static_cast<size_t>(buflen));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, buflen) == 0 ? 0 : -1;
}

int HAConfIfValueGet(int what, const char *ifname, char *buf, int buflen)
{
    if (!ifname || !buf || buflen < 1 || what < kIfName || what > kIfEnabled) {
        LogInvalid();
        return -1;
    }
    int base = 0, slot = 0;
    if (!IfSlot(ifname, &base, &slot)) return -1;
    return HAConfGet(base + what, slot, buf, buflen) == 0 ? 0 : -1;
}

int HAConfIfAddrGet(const char *ifname, char *ip, int iplen, char *netmask, int masklen, int *enabled)
{
    zarn::ha::PriorityRaise raise;
    if (!ifname || !ip || !netmask || !enabled || iplen <= 0 || masklen <= 0) {
        LogInvalid();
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
    const char *flag = enable == 1 ? "true" : "false";
    if (!ip || !netmask || !ifname) {
        LogInvalid();
        return -1;
    }
    // The address goes to the cluster's address agent.
    if (enable == 1 && (!HAAddressIsValid(ip) || !NetmaskIsValid(netmask))) {
        LogInvalid();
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
    if (enable == 1) {
        set(base + kIfName, ifname);
        set(base + kIfIp, ip);
        set(base + kIfNetmask, netmask);
    }
    set(base + kIfEnabled, flag);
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
        LogInvalid();
        return -1;
    }
    if (HAIsRunning() == 1) {
        std::memset(buf, 0, static_cast<size_t>(buflen));
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(index), buf, buflen) == 0 && buf[0]) return 0;
    } else {
        HA_LOG(LOG_INFO, "HA is not running");
    }
    zarn::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;
    struct ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "ovs_eth%u", index);
    if (::ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0) {
        HA_ERR_LOG("Failed to get original mac: %s. %s", req.ifr_name, std::strerror(errno));
        return -1;
    }
    const auto *a = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
    std::snprintf(buf, static_cast<size_t>(buflen), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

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
    for (int slot = 0; slot < HA_CONF_SLOTS; ++slot) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, slot, "") != 0) {
            HA_ERR_LOG("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}
