#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk/disk_files_internal.h"
#include "zarn/no_throw.h"

namespace {

constexpr int kOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_CACHE,
                          DISK_PORT_SYSD,     DISK_PORT_USB,   DISK_PORT_ESATA};

// The cache's records, one per disk in list order, composed in memory.
bool Compose(const DiskInfoList *list, std::string *out)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f) return false;
    bool ok = true;
    for (; ok && list && list->pDisk; list = list->next) ok = DiskEnumDetailWrite(f, list->pDisk) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (ok) out->assign(buf, len);
    std::free(buf);
    return ok;
}

int Body(const DiskEnumTempOptions *options)
{
    zarn::UniqueDiskInfoList list;
    for (int portType : kOrder)
        if (DiskEnumByPortType(zarn::InOutParam(list), portType, options) < 0) return -1;

    std::string records;
    if (!Compose(list.get(), &records)) {
        ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    // Each writer's own temporary file beside the cache, renamed over it:
    // nothing that stands at the name is followed, and writers at the same
    // time never remove each other's file.
    if (zarn::StatusFileReplace(ZARN_DISK_ENUM_CACHE, records, 0644) != 0) {
        if (ZARNLIBCErrorCodeGet() == ZARN_E_RENAME)
            ZARN_LOG_AT(LOG_WARNING, "Failed to rename %s into %s.", ZARN_DISK_ENUM_CACHE ".XXXXXX", ZARN_DISK_ENUM_CACHE);
        else
            ZARN_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int DiskEnumCacheWrite(const DiskEnumTempOptions *options)
{
    return ZARN_NO_THROW(-1, [&] { return Body(options); });
}
