/*
 * Walks /proc/mounts in table order and appends the mount points that pass the filter to a list
 * the caller has already made. A point mounted twice is pushed twice.
 */
#include <mntent.h>

#include <cstring>

#include "core_internal.h"

namespace {

bool Keep(const FSPathFilter *filter, const mntent &ent)
{
    if (!filter) return true;
    // Compares plain text, not whole path components: "/volume1" also lets "/volume10" through.
    if (filter->szPrefix && std::strncmp(ent.mnt_dir, filter->szPrefix, std::strlen(filter->szPrefix)) != 0)
        return false;
    if (filter->flags == 0) return true;
    // Looks at the first two letters alone, since /proc/mounts begins the options with ro or rw.
    // With both flags set, either kind passes.
    if (std::strncmp(ent.mnt_opts, "ro", 2) == 0 && (filter->flags & ZARN_FS_FILTER_RO)) return true;
    if (std::strncmp(ent.mnt_opts, "rw", 2) == 0 && (filter->flags & ZARN_FS_FILTER_RW)) return true;
    // Nonzero flags holding neither known bit, such as 0x4, drop every entry.
    return false;
}

} // namespace

extern "C" int ZARNFSPathEnum(const FSPathFilter *filter, SzList **list)
{
    if (!list || !*list) {
        ZARN_LOG_AT(LOG_DEBUG, "bad parameter");
        return -1;
    }
    zarn::UniqueFile table(setmntent("/proc/mounts", "r"));
    if (!table) {
        ZARN_LOG_AT(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    mntent ent{};
    char line[4096];
    while (getmntent_r(table.get(), &ent, line, sizeof line)) {
        if (std::strcmp(ent.mnt_type, "aufs") == 0 || !Keep(filter, ent)) continue;
        // A list cut short by lack of memory is no answer.
        if (ZARNLIBCSzListPush(list, ent.mnt_dir) < 0) return -1;
    }
    return 0;
}
