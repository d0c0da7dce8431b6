#include "updater_base.h"

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "updater_codes.h"
#include "updater_paths.h"
#include "zarn/core.h"

UPDTOptions gUpdt;

int UPDTRunningBuildRead(char *buf, int size)
{
    return ZARNLIBCFileGetKeyValue(UPDT_SYS_VERSION, UPDT_SYS_BUILD_KEY, buf, size, 0);
}

int UPDTUpdateDirResolve(const char *dir)
{
    std::string given;
    if (dir) {
        given = dir;
    } else if (gUpdt.argv0_too_long) {
        return ENAMETOOLONG;
    } else {
        given = gUpdt.argv0;
        const size_t slash = given.rfind('/');
        if (slash == std::string::npos)
            given = std::string(gUpdt.volume) + "/" UPDT_UPDATE_DIR_NAME;
        else
            given.resize(slash == 0 ? 1 : slash);
    }
    // A path longer than the run keeps is refused, never cut to another one.
    if (given.size() > UPDT_DIR_MAX) return ENAMETOOLONG;
    char resolved[PATH_MAX];
    struct stat st;
    if (!::realpath(given.c_str(), resolved)) return errno;
    if (::stat(resolved, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (std::strlen(resolved) > UPDT_DIR_MAX) return ENAMETOOLONG;
    std::snprintf(gUpdt.update_dir, sizeof gUpdt.update_dir, "%s", resolved);
    return 0;
}

int UPDTUpdateDirEnter(const char *dir)
{
    int err = !dir && gUpdt.update_dir[0] == '/' ? 0 : UPDTUpdateDirResolve(dir);
    if (err == 0 && ::chdir(gUpdt.update_dir) != 0) err = errno;
    if (err != 0) {
        ZARN_LOG("fail to chdir, errno = %d, %s", err, std::strerror(err));
        return UPDT_EXIT_NO_UPDATE_DIR;
    }
    return 0;
}
