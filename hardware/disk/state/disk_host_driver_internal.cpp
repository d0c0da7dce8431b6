// The driver of the SCSI host that holds a disk (disk_host_driver_internal.h).
#include "disk_host_driver_internal.h"

namespace zarn::disk {

int HostDriverIs(const char *disk, const char *driver, zarn::SrcLoc at)
{
    if (!disk) {
        ZARN_LOG_FROM(at, "Bad parameter");
        return -1;
    }
    // Takes a path or a bare name; the sysfs pattern needs the bare name.
    const char *slash = std::strrchr(disk, '/');
    const char *name = slash ? slash + 1 : disk;
    char pattern[512];
    std::snprintf(pattern, sizeof pattern, "/sys/block/%s/device/../../scsi_host/host*/proc_name", name);
    glob_t g{};
    const int rc = glob(pattern, 0, nullptr, &g);
    zarn::Cleanup freeGlob = [&] { globfree(&g); };
    // A pattern without any match is also a nonzero result, so it gives -1, not 0.
    if (rc != 0) {
        ZARN_LOG_FROM(at, "Can't get sata chip name from pattern %s", pattern);
        return -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        zarn::UniqueFile f(std::fopen(g.gl_pathv[i], "re"));
        // A host that cannot be read is passed over, and a later one can still match.
        if (!f) {
            ZARN_LOG_FROM(at, "can't open %s", g.gl_pathv[i]);
            continue;
        }
        char line[16] = {};
        if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) continue;
        size_t n = std::strlen(line);
        // At most 8 characters are compared, the newline included when it falls within them: for
        // driver "mvSata\n" a line "mvSata2\n" fails at its seventh character.
        if (n > 8) n = 8;
        if (n > 0 && std::strncmp(line, driver, n) == 0) return 1;
    }
    return 0;
}

} // namespace zarn::disk
