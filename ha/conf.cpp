/*
 * Turns numbered configuration types into keys and reads and writes their values in the
 * configuration file, with a cache file in /tmp in front of it. Types that depend on which host
 * this is are first resolved by comparing host0 with the node's own name. A single read tries the
 * cache, then the configuration, and fills the cache; a single write updates both. Bulk writes go
 * to the configuration alone and then remove the cache, so later reads see the new values. One key
 * table serves both the key names and the layout of HAConfRecord.
 */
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

// The value stands between double quotes, which is why StorableValue refuses a value containing
// one.
constexpr const char kQuotedLine[] = "%s=\"%s\"\n";

// One row ties a type number to its key and to the place of its field in the record, so key
// building, loading and saving all work from the same table.
struct ConfKey {
    int type;
    const char *name; // the key, with the slot after it for types 30-40
    size_t offset;    // of the type's field in HAConfRecord
    int width;        // of the field (of one slot's)
};

// By type 0-40; 30-40 exist once per slot. A key is the name of the
// record's member that holds it.
constexpr ConfKey kKeys[] = {
#define HA_PLAIN(t, m) {t, #m, offsetof(HAConfRecord, m), static_cast<int>(sizeof(HAConfRecord::m))}
#define HA_SLOT(t, m) {t, #m, offsetof(HAConfRecord, m), static_cast<int>(sizeof(HAConfRecord::m[0]))}
    HA_PLAIN(HA_CONF_DRBD_IF, drbd_if),
    HA_PLAIN(HA_CONF_DRBD_IF_ORIGIN, drbd_if_origin),
    HA_PLAIN(HA_CONF_DRBD_IP0, drbd_ip0),
    HA_PLAIN(HA_CONF_DRBD_IP1, drbd_ip1),
    HA_PLAIN(HA_CONF_DRBD_NETMASK, drbd_netmask),
    HA_PLAIN(HA_CONF_DRBD_BOND_MODE_ORIGIN, drbd_bond_mode_origin),
    HA_PLAIN(HA_CONF_DRBD_MTU_ORIGIN, drbd_mtu_origin),
    HA_PLAIN(HA_CONF_HOST0, host0),
    HA_PLAIN(HA_CONF_HOST1, host1),
    HA_PLAIN(HA_CONF_IP0, ip0),
    HA_PLAIN(HA_CONF_IP1, ip1),
    HA_PLAIN(HA_CONF_PING_SERV_IP, ping_serv_ip),
    HA_PLAIN(HA_CONF_COROSYNC_KEY, corosync_key),
    HA_PLAIN(HA_CONF_HA_SN, ha_sn),
    HA_PLAIN(HA_CONF_HA_SN_CUSTOM, ha_sn_custom),
    HA_PLAIN(HA_CONF_HA_MODEL, ha_model),
    HA_PLAIN(HA_CONF_HA_UNIQUE, ha_unique),
    HA_PLAIN(HA_CONF_HA_HOSTNAME, ha_hostname),
    HA_PLAIN(HA_CONF_HA_IF_MAIN, ha_if_main),
    HA_PLAIN(HA_CONF_HA_GATEWAY, ha_gateway),
    HA_PLAIN(HA_CONF_BEGIN_TIME, begin_time),
    HA_PLAIN(HA_CONF_IS_HYBRID, is_hybrid),
    HA_PLAIN(HA_CONF_MODEL_GROUP, model_group),
    HA_PLAIN(HA_CONF_MODEL0, model0),
    HA_PLAIN(HA_CONF_MODEL1, model1),
    HA_PLAIN(HA_CONF_MAXDISKS0, maxdisks0),
    HA_PLAIN(HA_CONF_MAXDISKS1, maxdisks1),
    HA_PLAIN(HA_CONF_SN0, sn0),
    HA_PLAIN(HA_CONF_SN1, sn1),
    HA_PLAIN(HA_CONF_LAN_NUM, lan_num),
    HA_SLOT(HA_CONF_HA_IF, ha_if),
    HA_SLOT(HA_CONF_HA_IP, ha_ip),
    HA_SLOT(HA_CONF_HA_NETMASK, ha_netmask),
    HA_SLOT(HA_CONF_HA_IF_ENABLED, ha_if_enabled),
    HA_SLOT(HA_CONF_HA_BOND_IF, ha_bond_if),
    HA_SLOT(HA_CONF_HA_BOND_IP, ha_bond_ip),
    HA_SLOT(HA_CONF_HA_BOND_NETMASK, ha_bond_netmask),
    HA_SLOT(HA_CONF_HA_BOND_IF_ENABLED, ha_bond_if_enabled),
    HA_SLOT(HA_CONF_HA_MAC, ha_mac_),
    HA_SLOT(HA_CONF_MAC0, mac0_),
    HA_SLOT(HA_CONF_MAC1, mac1_),
#undef HA_PLAIN
#undef HA_SLOT
};
// These bounds split the types into three ranges: plain ones, ones with a slot number, and virtual
// ones that HAConfTypeMap must resolve before the table can be used.
constexpr int kLastPlain = HA_CONF_LAN_NUM;
constexpr int kFirstIndexed = HA_CONF_HA_IF;
constexpr int kLastReal = HA_CONF_MAC1;
constexpr int kLastVirtual = HA_CONF_REMOTE_MAC;

// The enum of ha.h is written by hand: each row must sit at its type.
constexpr bool RowsAtTheirTypes()
{
    // The table is indexed directly by type, so a row out of place would give another type's key
    // and write to another type's field.
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i)
        if (kKeys[i].type != static_cast<int>(i)) return false;
    return true;
}
// Adding a real type without its row, or in the wrong position, stops the build here.
static_assert(sizeof kKeys / sizeof kKeys[0] == kLastReal + 1 && RowsAtTheirTypes());
// No gap between the two ranges, so the paired loops in HAConfRecordLoad and HAConfRecordSave
// visit each real type.
static_assert(kLastPlain + 1 == kFirstIndexed);

// Virtual types 41-48: the real type for host direction 0 and 1.
constexpr int kVirtualMap[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, {HA_CONF_HOST0, HA_CONF_HOST1},
    {HA_CONF_HOST1, HA_CONF_HOST0},       {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

// The corosync key is a secret and stays out of the file in /tmp: HAConfGet reads it from the
// configuration each time and HAConfSet writes it there alone.
bool Cacheable(int real) { return real != HA_CONF_COROSYNC_KEY; }

// What the file's line format can carry: a line break would start another
// key, a double quote would end the value early.
bool StorableValue(const char *value) { return !std::strpbrk(value, "\r\n\""); }

// The record's field of a type and slot, in the record's own layout.
char *Field(HAConfRecord *rec, int type, int slot)
{
    const ConfKey &k = kKeys[type];
    // Slots lie next to each other, k.width bytes apart: slot 2 starts 2 * k.width after the
    // offset. Plain types ignore the slot. The caller must have checked type and slot, as they go
    // straight into the address.
    return reinterpret_cast<char *>(rec) + k.offset + static_cast<size_t>(type >= kFirstIndexed ? slot : 0) * k.width;
}

// The cache is root's file in /tmp: anything else standing there (a planted
// link, FIFO or someone else's file) is never read.
bool CacheValueGet(const char *key, char value[HA_CONF_VALUE_SIZE])
{
    // The file is checked once and then read through its descriptor, so replacing the name in /tmp
    // between the two steps does not change what is read.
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
    // The mapping comes first because the key is built from the real type; a virtual type has no
    // row in the table.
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

} // namespace

// Accepts real types only. A plain type gives its bare name and ignores index; a slotted one gets
// the index appended, so HA_CONF_HA_IP with index 1 gives "ha_ip1" and HA_CONF_MAC0 with index 1
// gives "mac0_1".
bool HAConfKeyGet(int type, int index, char key[HA_CONF_KEY_SIZE])
{
    if (type < 0 || type > kLastReal || !key) {
        HA_EINVAL_LOG();
        return false;
    }
    if (type >= kFirstIndexed) {
        if (index < 0 || index >= HA_CONF_SLOTS) {
            HA_EINVAL_LOG();
            return false;
        }
        return HASnprintf(key, HA_CONF_KEY_SIZE, "%s%d", kKeys[type].name, index) >= 0;
    }
    return HASnprintf(key, HA_CONF_KEY_SIZE, "%s", kKeys[type].name) >= 0;
}

// Real types map to themselves without any file access. Virtual ones call HAHostDirectionGet,
// which reads host0 through HAConfGet and so comes back here; host0 is a real type, so that ends
// after one step.
bool HAConfTypeMap(int type, int *real)
{
    if (type < 0 || type > kLastVirtual || !real) {
        HA_EINVAL_LOG();
        return false;
    }
    if (type <= kLastReal) {
        *real = type;
        return true;
    }
    // The direction picks the column and the type picks the row: type 41 is row 41 - 40 - 1 = 0,
    // which is drbd_ip0 on host 0 and drbd_ip1 on the other.
    const int direction = HAHostDirectionGet();
    if (direction < 0) {
        HA_ERR_LOG("Failed to get host direction");
        HA_ERR_LOG("Failed to map virtual conf type %d to real conf type", type);
        return false;
    }
    *real = kVirtualMap[type - kLastReal - 1][direction];
    return true;
}

// Returns 0 when this node's original name equals host0, 1 for any other name, and -1 when either
// name cannot be read. The name is not compared with host1.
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

// Asks the library for a single key by passing a list that holds just that one, then takes the
// value from the resulting hash. A missing key returns false like an unreadable file, and a value
// that does not fit is refused, not cut.
bool HAConfFileValueGet(const char *path, const char *key, char value[HA_CONF_VALUE_SIZE])
{
    if (!path || !key || !value) {
        HA_EINVAL_LOG();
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

// Looks in the cache first and falls back to the configuration, storing what it found for the next
// call. Failing to store it is logged but the read still succeeds. A value longer than the
// caller's buffer is cut and 0 is returned all the same.
int HAConfGet(int type, int index, char *buf, int buflen)
{
    if (!buf || buflen <= 0) {
        HA_EINVAL_LOG();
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
    // Applies to a buffer of exactly 31 bytes. A value of 31 characters then fills it with no
    // terminator, so the caller must not treat it as a string.
    if (buflen == 31 && real == HA_CONF_HA_SN_CUSTOM) {
        // The custom serial number's reader takes the 31 bytes as they are.
        std::memcpy(buf, value, 31);
        return 0;
    }
    zarn::ha::CopyCut(buf, static_cast<size_t>(buflen), value);
    return 0;
}

// Checks the value, writes the configuration and then the cache, so the cache does not get ahead
// of the file it copies. A -1 caused by the cache step comes after the configuration has already
// taken the new value.
int HAConfSet(int type, int index, const char *value)
{
    if (!value) {
        HA_EINVAL_LOG();
        return -1;
    }
    int real = 0;
    char key[HA_CONF_KEY_SIZE] = {};
    if (!MappedKey(type, index, &real, key)) return -1;
    // Tested before the first write, so a refused value leaves both files as they were.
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

// Stages one value in the caller's hash; the files stay unchanged until HAConfHashCommit. It takes
// real types only, so a virtual type must be mapped beforehand. The hash is passed by address
// because the setter may replace it, and the caller goes on with the updated pointer.
int HAConfHashSet(SzHash **hash, int type, const char *value, int index)
{
    if (!hash || !*hash || !value || type < 0 || type > kLastReal) {
        HA_EINVAL_LOG();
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

// Writes all staged keys in one call. The cache is removed after the write: removed before it, a
// reader could fill the cache again with the old values.
int HAConfHashCommit(SzHash *hash)
{
    if (!hash) {
        HA_EINVAL_LOG();
        return -1;
    }
    if (ZARNLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERR_LOG("Failed to set keys to ha.conf");
        return -1;
    }
    if (::unlink(HA_CONF_CACHE_PATH) != 0) HA_LOG(LOG_WARNING, "Failed to remove /tmp/.ha.conf: %m");
    return 0;
}

// Reads the configuration directly, past the cache. It returns 0 as soon as one key was loaded and
// -1 if none was. Fields whose key is absent or unreadable keep what the record held before, so
// the caller should clear it first.
int HAConfRecordLoad(HAConfRecord *rec)
{
    if (!rec) {
        HA_EINVAL_LOG();
        return -1;
    }
    int result = -1;
    char value[HA_CONF_VALUE_SIZE];
    auto load = [&](int type, int slot, const char *key, int absent_level) {
        // Negative is an error, 0 means the key is absent, and a positive result means value was
        // filled.
        const int rc = ZARNLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof value, 0);
        if (rc < 0) {
            HA_ERR_LOG("Failed to get key:%s", key);
        } else if (rc == 0) {
            HA_LOG(absent_level, "There is no key:%s", key);
        } else {
            zarn::ha::CopyCut(Field(rec, type, slot), static_cast<size_t>(kKeys[type].width), value);
            result = 0;
        }
    };
    // Plain keys may well be missing and are logged at debug level; a missing slot key is logged
    // as an error.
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

// Collects the whole record in a hash before writing, so a field that is refused ends the save
// with the configuration untouched. The corosync key is left out, although HAConfRecordLoad does
// read it, so changing it in the record has no effect here.
int HAConfRecordSave(const HAConfRecord *rec)
{
    zarn::UniqueSzHash hash(ZARNLIBCSzHashAlloc(1024));
    if (!hash) {
        HA_ERR_LOG("Failed to alloc");
        return -1;
    }
    if (!rec) {
        HA_EINVAL_LOG();
        return -1;
    }
    auto put = [&](int type, int slot, const char *key) {
        // Fields are terminated strings of their width; a full one is cut.
        char text[HA_CONF_VALUE_SIZE];
        // Cutting to the field's width also supplies the terminator: a field of 16 bytes gives at
        // most 15 characters, even if all 16 are in use.
        zarn::ha::CopyCut(text, static_cast<size_t>(kKeys[type].width), Field(const_cast<HAConfRecord *>(rec), type, slot));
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
    // A result of 0 counts as a failure too, and the cache is then kept because the new values
    // were not reported as written.
    if (ZARNLIBCFileSetKeys(HA_CONF_PATH, hash.get(), nullptr, kQuotedLine) <= 0) {
        HA_ERR_LOG("Failed to set keys to ha.conf");
        return -1;
    }
    CacheInvalidate();
    return 0;
}

// Has two ways to reset. If the default file exists as a regular file, it is copied over the
// configuration; otherwise each key now in the configuration keeps its name and gets an empty
// value. Both ways end by removing the cache, which would otherwise go on answering with the old
// values.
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
    // The keys are listed separately first, because the loop below changes the hash and may
    // replace it.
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
