#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "disk_files_internal.h"

namespace {

constexpr int kOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_CACHE,
                          DISK_PORT_SYSD,     DISK_PORT_USB,   DISK_PORT_ESATA};


// A temporary file of this writer's own beside the cache (mkstemp makes a
// fresh name with O_EXCL): nothing planted is followed or written through,
// and a writer running at the same time keeps its own file.
class TempCache {
public:
    TempCache()
    {
        std::snprintf(path_, sizeof path_, "%sXXXXXX", ZARN_DISK_ENUM_CACHE_TMP);
        zarn::UniqueFd fd(mkostemp(path_, O_CLOEXEC));
        if (!fd) return;
        made_ = true;
        // Readers other than root may read the cache.
        if (fchmod(fd.get(), 0644) != 0) return;
        file_.reset(fdopen(fd.get(), "wb"));
        if (file_) fd.release();
    }
    TempCache(const TempCache &) = delete;
    TempCache &operator=(const TempCache &) = delete;
    ~TempCache()
    {
        if (made_) unlink(path_);
    }
    FILE *file() const { return file_.get(); }
    int Close() { return file_.close(); }
    // Puts the finished file in the cache's place.
    bool Commit()
    {
        if (rename(path_, ZARN_DISK_ENUM_CACHE) != 0) return false;
        made_ = false;
        return true;
    }

private:
    char path_[64] = {};
    bool made_ = false;
    zarn::UniqueFile file_;
};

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

    TempCache temp;
    if (!temp.file()) {
        ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    if (!WriteAll(temp.file(), list.get()) || temp.Close() != 0) {
        ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    if (!temp.Commit()) {
        ZARN_LOG_AT(LOG_WARNING, "Failed to rename %s into %s.", ZARN_DISK_ENUM_CACHE_TMP, ZARN_DISK_ENUM_CACHE);
        return -1;
    }
    return 0;
}
