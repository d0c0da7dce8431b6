// Disk-action rule files and build ranges as they come from outside.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk/disk_internal.h"

// Gives the input to DiskVersionInRange as a range text, then writes it to a temporary file, whose
// name is made once per process, and parses that file twice into one table under two path prefixes
// before the table is freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    DiskVersionInRange(42218, text.c_str());

    static std::string path = [] {
        char tmpl[] = "/tmp/disk_action_fuzz.XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        return std::string(tmpl);
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    DiskActionTable table{};
    DiskParseEnum(path.c_str(), &table, "/disk_control/disk", 0);
    DiskParseEnum(path.c_str(), &table, "/disk_control_custom/disk", 1);
    DiskParseEnumFree(&table);
    return 0;
}
