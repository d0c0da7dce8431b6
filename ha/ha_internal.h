// Private helpers of the cluster library.
#ifndef ZARN_HA_INTERNAL_H
#define ZARN_HA_INTERNAL_H

#include <syslog.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "zarn/ha.h"
#include "zarn/log.h"
#include "zarn/owners.h"

namespace zarn::ha {

// A lock file taken with HAResourceLock, unlocked and closed by its owner.
struct ResourceLockTraits {
    using Handle = FILE *;
    static constexpr Handle Invalid() noexcept { return nullptr; }
    static int Free(FILE *f) noexcept { return HAResourceUnlock(&f); }
};
using UniqueResourceLock = zarn::Unique<ResourceLockTraits>;

// The level word of a syslog priority.
const char *LevelWord(int priority);

// Raises the calling process's priority for the length of a scope when it is
// a storage web-API handler on a running cluster, and puts the saved
// settings back when the scope ends.
class PriorityRaise {
public:
    PriorityRaise();
    ~PriorityRaise();
    PriorityRaise(const PriorityRaise &) = delete;
    PriorityRaise &operator=(const PriorityRaise &) = delete;

private:
    HAPriority saved_;
    bool raised_ = false;
};

// A key of a file root keeps in /tmp, read only when the file is root's
// regular file and through the descriptor that was checked: true with the
// value (at most size - 1 bytes).
bool TrustedKeyGet(const char *path, const char *key, char *value, int size);

// Copies text into a field of width bytes, cut to width - 1 characters.
void CopyCut(char *field, size_t width, const char *text);

// The host a line of "crm_resource --locate" names ("" none); trims line.
std::string LocatedHost(char *line);
// The node a line of "crm_node --list" names as a member ("" none: not
// three blank-separated fields, or lost); trims line, fills fields.
std::string ListedMember(char *line, SzList **fields);

} // namespace zarn::ha

// "[HA-<level>] <source>:<line>: " and the text.
#define HA_LOG(priority, fmt, ...)                                                                                     \
    HALog((priority), "[HA-%s] %s:%d: " fmt, zarn::ha::LevelWord(priority), ZARN_SRC,                                \
          __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERR_LOG(fmt, ...) HA_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
// A bad argument, in strerror's words.
#define HA_EINVAL_LOG() HA_ERR_LOG("%s", std::strerror(EINVAL))

#endif
