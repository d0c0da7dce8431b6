/*
 * Reads a stream of fixed-size DiskEnumDetail records back into a disk list, the reverse of
 * DiskEnumDetailWrite. The file size is checked first, then each record is validated, filtered by
 * mask and copied into a new DiskInfo. The caller's list is set only on full success; the result
 * is the number of records taken.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/disk_files_internal.h"

namespace {


// Looks for the terminator within the field's N bytes only, so a field without one is never read
// past its end.
template <size_t N> bool Terminated(const char (&field)[N]) { return std::memchr(field, '\0', N) != nullptr; }

} // namespace

// The records of an enumeration cache whose container bit is in mask.
extern "C" int DiskEnumDetailListRead(FILE *stream, int mask, DiskInfoList **out)
{
    if (!stream || !out) return DISK_ENUM_CACHE_READ_ERROR;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return DISK_ENUM_CACHE_READ_ERROR;
    // A cut record means a writer that did not finish.
    if (st.st_size % static_cast<off_t>(sizeof(DiskEnumDetail)) != 0) return DISK_ENUM_CACHE_CORRUPT;
    const off_t records = st.st_size / static_cast<off_t>(sizeof(DiskEnumDetail));

    DiskInfoList *list = nullptr;
    // Holds list by reference, so an early return frees whatever has been pushed by then.
    zarn::Cleanup freeList = [&] { ZARNDiskInfoListFree(list); };
    int taken = 0;
    for (off_t i = 0; i < records; ++i) {
        DiskEnumDetail rec;
        if (std::fread(&rec, sizeof rec, 1, stream) != 1) {
            ZARN_LOG("fread fail");
            return DISK_ENUM_CACHE_READ_ERROR;
        }
        // Checked before the mask: a damaged record rejects the whole cache even when its kind
        // wasn't asked for.
        if (!Terminated(rec.szDevName) || !Terminated(rec.szDevPath) || !Terminated(rec.szModel))
            return DISK_ENUM_CACHE_CORRUPT;
        if (!(rec.type & mask)) continue;
        zarn::UniqueDiskInfo info(static_cast<DiskInfo *>(std::calloc(1, sizeof(DiskInfo))));
        if (!info) return DISK_ENUM_CACHE_READ_ERROR;
        info->path = DiskPath{rec.index, rec.type, rec.unit, rec.partition, rec.slot};
        std::memcpy(info->szDevName, rec.szDevName, sizeof info->szDevName);
        std::memcpy(info->szDevPath, rec.szDevPath, sizeof info->szDevPath);
        std::memcpy(info->szModel, rec.szModel, sizeof info->szModel);
        info->size = rec.size;
        info->temperature = rec.temperature;
        info->logicalBlockSize = rec.logicalBlockSize;
        // Asked now rather than read from the record, which does not carry it.
        info->secureErasing = DiskIsSecureErasing(info->szDevPath);
        if (!zarn::disk::Push(&list, info.release())) return DISK_ENUM_CACHE_READ_ERROR;
        ++taken;
    }
    std::move(freeList).Cancel();
    *out = list;
    return taken;
}
