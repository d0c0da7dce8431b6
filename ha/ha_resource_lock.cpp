/*
 * Serializes cluster work between processes with one lock file per resource type. HAResourceLock
 * finds the type's row, opens its file and polls for an exclusive flock; the open stream then
 * stands for the lock until HAResourceUnlock closes it. UniqueResourceLock wraps the pair for
 * scoped use.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ha_internal.h"
#include "ha_seams.h"

namespace {

struct LockRow {
    int type;
    const char *path;
};
constexpr LockRow kLocks[] = {
    {HA_LOCK_SPACE, HA_LOCK_DIR ".ha.space.lock"},
    {HA_LOCK_HDINFOSET, HA_LOCK_DIR ".ha.hdinfoset.lock"},
    {HA_LOCK_MDINFOSET, HA_LOCK_DIR ".ha.mdinfoset.lock"},
    {HA_LOCK_IFINFOSET, HA_LOCK_DIR ".ha.ifinfoset.lock"},
    {HA_LOCK_NODEINFOSET, HA_LOCK_DIR ".ha.nodeinfoset.lock"},
    {HA_LOCK_UPGRADE, HA_LOCK_DIR ".ha.upgrade.lock"},
    {HA_LOCK_ZARNLOG_SEND, HA_LOCK_DIR ".ha.zarnlog.send.lock"},
    {HA_LOCK_SPACE_CHECK_TASK, HA_LOCK_DIR ".ha.space.check.task.lock"},
    {HA_LOCK_LOAD_OVERVIEW, HA_LOCK_DIR ".ha.load_overview.lock"},
    {HA_LOCK_LOAD_SPACE, HA_LOCK_DIR ".ha.load_space.lock"},
    {HA_LOCK_CRM_OPERATION, HA_LOCK_DIR ".ha.crm_operation.lock"},
    {HA_LOCK_DISK_INFO, HA_LOCK_DIR ".ha.disk_info.lock"},
    {HA_LOCK_HB_OPERATION, HA_LOCK_DIR ".ha.hb_operation.lock"},
    {HA_LOCK_USER_ACTION_IMPACT_CONF, HA_LOCK_DIR ".ha.user_action_impact_conf.lock"},
    {HA_LOCK_HOTSPARE_CONF, HA_LOCK_DIR ".ha.hotspare_conf.lock"},
    {HA_LOCK_SWITCHOVER_CHECK, HA_LOCK_DIR ".ha.switchover.check.lock"},
};

// "w+" on the lock file, but never through a link planted in the shared
// directory, and not into the programs we start.
FILE *OpenLockFile(const char *path)
{
    zarn::UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return nullptr;
    // fdopen does not truncate, even with "w+", so O_TRUNC above does that. Until the stream
    // exists, fd still closes the descriptor on failure.
    FILE *f = ::fdopen(fd.get(), "w+");
    if (f) (void)fd.release(); // the stream owns the descriptor now
    return f;
}

} // namespace

int HAResourceLockIndex(int type)
{
    for (size_t i = 0; i < sizeof kLocks / sizeof kLocks[0]; ++i)
        if (kLocks[i].type == type) return static_cast<int>(i);
    return -1;
}

int HAResourceLock(FILE **handle, int type, int tries)
{
    if (!handle) {
        HA_ERR_LOG("Error parameter");
        return -1;
    }
    const int row = HAResourceLockIndex(type);
    if (row < 0) {
        HA_ERR_LOG("Error file lock type : %d", type);
        // An unknown type closes the stream passed in, so *handle must be null or an open stream
        // on entry, never uninitialized.
        if (*handle) std::fclose(*handle);
        *handle = nullptr;
        return -1;
    }
    // An existing directory is the normal case. Any other failure is only logged, and the open
    // below decides.
    if (::mkdir(HA_LOCK_DIR, 0755) != 0 && errno != EEXIST) HA_ERR_LOG("mkdir failed %s", std::strerror(errno));
    *handle = OpenLockFile(kLocks[row].path);
    if (!*handle) {
        HA_ERR_LOG("failed to fopen %s, errno=%m", kLocks[row].path);
        return -1;
    }
    // With tries 2 the lock is attempted at failed 0, 1 and 2, with two pauses between.
    for (int failed = 0;; ++failed) {
        // Does not block, so the wait stays bounded by tries. The lock belongs to this open of the
        // file, so a second HAResourceLock in the same process contends as well.
        if (::flock(fileno(*handle), LOCK_EX | LOCK_NB) == 0) return 0;
        if (failed >= tries) break;
        zarn::ha::Sleep(std::chrono::seconds(1));
    }
    std::fclose(*handle);
    *handle = nullptr;
    return -1;
}

int HAResourceUnlock(FILE **handle)
{
    if (!handle || !*handle) return -1;
    // Unlocking explicitly frees the lock even if a forked child still holds a copy of the
    // descriptor; closing alone would not.
    if (::flock(fileno(*handle), LOCK_UN) != 0) HA_ERR_LOG("failed to unlock, errno=%m");
    std::fclose(*handle);
    *handle = nullptr;
    return 0;
}
