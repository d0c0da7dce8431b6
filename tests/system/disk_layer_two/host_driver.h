// Test-only stand-in of the disk layer's second half: the SCSI host driver
// of a disk, from its host's proc_name.
#include <glob.h>

#include <cstdio>
#include <cstring>
#include <string>

inline int HostDriverIs(const char *disk, const char *driver)
{
    if (!disk) return -1;
    const char *slash = std::strrchr(disk, '/');
    const std::string pattern =
        std::string("/sys/block/") + (slash ? slash + 1 : disk) + "/device/../../scsi_host/host*/proc_name";
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) != 0) {
        globfree(&g);
        return 0;
    }
    int found = 0;
    for (size_t i = 0; i < g.gl_pathc && !found; ++i) {
        char line[16] = {};
        if (FILE *f = std::fopen(g.gl_pathv[i], "r")) {
            if (std::fgets(line, sizeof line, f)) found = std::strncmp(line, driver, std::strlen(driver)) == 0;
            std::fclose(f);
        }
    }
    globfree(&g);
    return found;
}
