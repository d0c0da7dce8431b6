#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "disk_files_internal.h"

namespace {

constexpr int kOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_CACHE,
                          DISK_PORT_SYSD,     DISK_PORT_USB,   DISK_PORT_ESATA};


// A new temporary file of our own: a link or file planted there is removed,
// never followed or written through.
zarn::UniqueFile CreateTemp()
{
    if (unlink(ZARN_DISK_ENUM_CACHE_TMP) != 0 && errno != ENOENT) return zarn::UniqueFile();
    zarn::UniqueFd fd(open(ZARN_DISK_ENUM_CACHE_TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return zarn::UniqueFile();
    zarn::UniqueFile f(fdopen(fd.get(), "wb"));
    if (f) fd.release();
    return f;
}

bool WriteAll(FILE *f, const DiskInfoList *list)
{
    for (; list && list->pDisk; list = list->next)
        if (DiskEnumDetailWrite(f, list->pDisk) != 0) return false;
    return std::fflush(f) == 0 && fsync(fileno(f)) == 0;
}

} // namespace

extern "C" int DiskEnumCacheWrite(const DiskEnumTempOptions *options)
{
    zarn::UniqueDiskInfoList list;
    for (int portType : kOrder)
        if (DiskEnumByPortType(list.address(), portType, options) < 0) return -1;

    zarn::UniqueFile f = CreateTemp();
    if (!f) {
        ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    zarn::Cleanup dropTemp = [] { unlink(ZARN_DISK_ENUM_CACHE_TMP); };
    if (!WriteAll(f.get(), list.get()) || f.close() != 0) {
        ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    if (rename(ZARN_DISK_ENUM_CACHE_TMP, ZARN_DISK_ENUM_CACHE) != 0) {
        ZARN_LOG_AT(LOG_WARNING, "Failed to rename %s into %s.", ZARN_DISK_ENUM_CACHE_TMP, ZARN_DISK_ENUM_CACHE);
        return -1;
    }
    dropTemp.Cancel();
    return 0;
}
