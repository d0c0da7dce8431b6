#include <cstdio>

#include "disk_hex_dump_internal.h"
#include "disk_internal.h"

// Sixteen bytes to a line: the line past offset B8h holds byte 200 as its
// ninth value.
extern "C" int DiskSctStatusDumpTemperature(FILE *stream)
{
    char line[256];
    while (ZARNLIBCProcFgets(line, sizeof line, stream)) {
        unsigned offset = 0;
        int used = 0;
        if (std::sscanf(line, "%x%n", &offset, &used) != 1 || offset <= 0xb8) continue;
        const char *p = line + used;
        unsigned byte = 0;
        for (int i = 0; i < 9; ++i) {
            int n = 0;
            if (std::sscanf(p, "%x%n", &byte, &n) != 1) return -1;
            p += n;
        }
        return byte > 100 ? -1 : static_cast<int>(byte);
    }
    return -1;
}
