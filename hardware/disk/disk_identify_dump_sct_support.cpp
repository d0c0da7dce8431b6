#include <cstdio>
#include <cstring>

#include "disk_hex_dump_internal.h"
#include "disk_internal.h"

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
        unsigned offset = 0;
        int used = 0;
        if (std::sscanf(line, "%x%n", &offset, &used) != 1 || offset <= 0xc6) continue;
        const char *p = line + used;
        unsigned word = 0;
        for (int i = 0; i < 7; ++i) {
            int n = 0;
            if (std::sscanf(p, "%x%n", &word, &n) != 1) return 0;
            p += n;
        }
        return static_cast<int>(word & 0x1u);
    }
    return 0;
}
