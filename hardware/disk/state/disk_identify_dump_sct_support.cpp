#include <cstring>

#include "disk_hex_dump_internal.h"
#include "disk/disk_internal.h"

// Eight words to a line after the header: the line past word C6h holds word
// 206 as its seventh value.
extern "C" int DiskIdentifyDumpSctSupport(FILE *stream)
{
    char line[256];
    bool identify = false;
    while (ZARNLIBCProcFgets(line, sizeof line, stream)) {
        if (!identify) {
            identify = std::strstr(line, "Response for IDENTIFY DEVICE ATA") != nullptr;
            continue;
        }
        unsigned offset = 0, word = 0;
        const int found = zarn::disk::DumpLineValue(line, 7, &offset, &word);
        if (found < 0 || offset <= 0xc6) continue;
        return found == 1 ? static_cast<int>(word & 0x1u) : 0;
    }
    return 0;
}
