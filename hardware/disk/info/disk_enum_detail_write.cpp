/*
 * Writes one disk as a fixed-size binary record, the form DiskEnumDetailListRead expects. The
 * secure-erase state is not stored.
 */
#include <cstdio>
#include <cstring>

#include "disk/disk_internal.h"

extern "C" int DiskEnumDetailWrite(FILE *stream, const DiskInfo *info)
{
    if (!stream || !info) return -1;
    DiskEnumDetail rec;
    // Padding bytes reach the file too, so they are zeroed rather than left as stack contents.
    std::memset(&rec, 0, sizeof rec);
    rec.index = info->path.index;
    rec.slot = info->path.slot;
    rec.type = info->path.type;
    rec.unit = info->path.unit;
    rec.partition = info->path.partition;
    // Copies the record field's full size, so the DiskInfo fields must be at least as long.
    std::memcpy(rec.szDevName, info->szDevName, sizeof rec.szDevName);
    std::memcpy(rec.szDevPath, info->szDevPath, sizeof rec.szDevPath);
    std::memcpy(rec.szModel, info->szModel, sizeof rec.szModel);
    // Every text ends inside its field, whatever the record held.
    rec.szDevName[sizeof rec.szDevName - 1] = rec.szDevPath[sizeof rec.szDevPath - 1] = rec.szModel[sizeof rec.szModel - 1] = '\0';
    rec.size = info->size;
    rec.temperature = info->temperature;
    rec.logicalBlockSize = info->logicalBlockSize;
    return std::fwrite(&rec, sizeof rec, 1, stream) == 1 ? 0 : -1;
}
