// The hex dumps of the SCSI tools, the status-debug SMART items and the
// records of the disk enumeration cache as they come from outside.
#include <cstdint>
#include <cstdio>
#include <string>

#include "disk/disk_files_internal.h"
#include "disk/state/disk_hex_dump_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r")) {
        DiskSctStatusDumpTemperature(f);
        std::fclose(f);
    }
    if (FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r")) {
        DiskIdentifyDumpSctSupport(f);
        std::fclose(f);
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    DiskSmartInfo *list = nullptr;
    if (DiskSmartInfoParse(text.c_str(), &list) == 0) DiskSmartInfoListFree(list);
    if (FILE *f = std::tmpfile()) {
        std::fwrite(data, 1, size, f);
        std::rewind(f);
        DiskInfoList *disks = nullptr;
        if (DiskEnumDetailListRead(f, -1, &disks) >= 0) ZARNDiskInfoListFree(disks);
        std::fclose(f);
    }
    return 0;
}
