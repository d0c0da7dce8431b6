// Cluster-storage role of this appliance, read afresh on every call.
#include <cstdlib>
#include <cstring>

#include "core_internal.h"

namespace {
constexpr const char *kZarnInfo = "/etc/zarninfo.conf";
constexpr int kIdSize = 64;

// Only a result of exactly 1 counts, so a failed check reads as not joined.
bool Joined() { return ZARNLIBCFileCheckKeyValue(kZarnInfo, "join_nxm_cms", "yes", 0) == 1; }
} // namespace

extern "C" int ZARNGlusterConfValueGet(const char *key, char *buf, int size)
{
    if (!key) {
        ZARN_LOG("Bad Parameter");
        return -1;
    }
    if (!ZARNLIBCFileExist(ZARN_GLUSTER_CONF)) return 0;
    // Cleared before the lookup so that no stale bytes remain if it writes nothing. With the file
    // missing, the buffer is left as it was.
    if (buf && size > 0) std::memset(buf, 0, static_cast<size_t>(size));
    return ZARNLIBCFileGetKeyValue(ZARN_GLUSTER_CONF, key, buf, size, 0);
}

extern "C" int ZARNGlusterConfRoleGet(void)
{
    char role[8];
    int rc = ZARNGlusterConfValueGet("role", role, sizeof role);
    if (rc <= 0) return rc;
    char *end = nullptr;
    long v = std::strtol(role, &end, 10);
    // Roles are tested as bit masks, and 1 to 15 are the non-zero values of four bits. Text that
    // is no number converts to 0 and means no role.
    return v >= 1 && v <= 15 ? static_cast<int>(v) : 0;
}

// The role counts only on a joined machine that has a gluster_id; the id itself is discarded.
extern "C" int ZARNGlusterRoleGet(void)
{
    if (!Joined()) return 0;
    char id[kIdSize];
    int rc = ZARNGlusterConfValueGet("gluster_id", id, sizeof id);
    if (rc <= 0) return rc;
    return ZARNGlusterConfRoleGet();
}

extern "C" int ZARNGlusterRoleCheck(int mask)
{
    int role = ZARNGlusterRoleGet();
    if (role <= 0) return role;
    // Role 5 with mask 4 gives 1, with mask 2 gives 0.
    return (role & mask) ? 1 : 0;
}

extern "C" int ZARNGlusterIsStorageNode(void) { return ZARNGlusterRoleCheck(ZARN_GLUSTER_ROLE_STORAGE); }

extern "C" int ZARNGlusterIdGet(char *buf, int size)
{
    if (!Joined()) return 0;
    int role = ZARNGlusterConfRoleGet();
    if (role <= 0) return role;
    if (!buf || size < kIdSize) {
        ZARN_LOG("Bad Parameter");
        return -1;
    }
    return ZARNGlusterConfValueGet("gluster_id", buf, size);
}
