#include <cstdio>

#include "disk/disk_files_internal.h"

namespace {

// The cache's records of the filter's kinds: their number, 0 when it has
// none of them, DISK_ENUM_CACHE_CORRUPT, DISK_ENUM_CACHE_READ_ERROR, or
// DISK_ENUM_CACHE_ABSENT when there is no cache to trust.
int ReadCache(int mask, DiskInfoList **out)
{
    zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_DISK_ENUM_CACHE);
    if (!fd) return DISK_ENUM_CACHE_ABSENT;
    zarn::UniqueFile f(fdopen(fd.get(), "rb"));
    if (!f) return DISK_ENUM_CACHE_ABSENT;
    (void)fd.release(); // the stream owns the descriptor now
    return DiskEnumDetailListRead(f.get(), mask, out);
}

int Live(const DiskEnumFilter *filter, DiskInfoList **out, const char *why)
{
    const int n = DiskInfoEnum(filter, out);
    if (n < 0) ZARN_LOG("%s", why);
    return n;
}

} // namespace

extern "C" int DiskEnumCacheRead(const DiskEnumFilter *filter, DiskInfoList **out)
{
    if (!out || !filter || !filter->pMask) {
        ZARN_LOG("Bad parameters");
        return -1;
    }
    // Only the hardware-event daemon keeps the cache up to date.
    if (!ZARNLIBCProcIsAlive(DISK_EVENT_DAEMON)) return Live(filter, out, "DiskInfoEnum failed");

    DiskInfoList *list = nullptr;
    const int n = ReadCache(*filter->pMask, &list);
    if (n == DISK_ENUM_CACHE_READ_ERROR) return -1;
    // A torn or damaged cache is the daemon's to write again: the answer is
    // asked live, and its file and the disks it left asleep are left alone.
    if (n == DISK_ENUM_CACHE_ABSENT || n == DISK_ENUM_CACHE_CORRUPT)
        return Live(filter, out, "can't find enumlist_det, try to diskInfoEnum failed");
    if (n == 0) return Live(filter, out, "SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed");
    *out = list;
    return n;
}
