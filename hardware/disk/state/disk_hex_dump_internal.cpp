// The line reader of the SCSI tools' hex dumps (disk_hex_dump_internal.h).
#include "disk_hex_dump_internal.h"

namespace zarn::disk {

int DumpLineValue(const char *line, int n, unsigned *offset, unsigned *value)
{
    int used = 0;
    if (std::sscanf(line, "%x%n", offset, &used) != 1) return -1;
    const char *p = line + used;
    for (int i = 0; i < n; ++i) {
        int step = 0;
        if (std::sscanf(p, "%x%n", value, &step) != 1) return 0;
        p += step;
    }
    return 1;
}

} // namespace zarn::disk
