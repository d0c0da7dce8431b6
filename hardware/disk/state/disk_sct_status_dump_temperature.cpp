#include "disk_hex_dump_internal.h"
#include "disk/disk_internal.h"

// Sixteen bytes to a line: the line past offset B8h holds byte 200 as its
// ninth value.
extern "C" int DiskSctStatusDumpTemperature(FILE *stream)
{
    char line[256];
    while (ZARNLIBCProcFgets(line, sizeof line, stream)) {
        unsigned offset = 0, byte = 0;
        const int found = zarn::disk::DumpLineValue(line, 9, &offset, &byte);
        if (found < 0 || offset <= 0xb8) continue;
        if (found == 0) return -1;
        return byte > 100 ? -1 : static_cast<int>(byte);
    }
    return -1;
}
