/*
 * Keeps the process-wide run record and turns the way the program was started into one absolute
 * update directory. UPDTUpdateDirResolve stores either a path or an errno in the facts and reports
 * nothing itself. UPDTUpdateDirEnter acts on that result later, so resolving has to come first.
 */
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

namespace {
UPDTRun gProcessRun;
}

const UPDTRun &UPDTProcessRun() { return gProcessRun; }

void UPDTProcessRunSet(const UPDTRun &run) { gProcessRun = run; }

int UPDTRunningBuildRead(char *buf, int size)
{
    return ZARNLIBCFileGetKeyValue(UPDT_SYS_VERSION, UPDT_SYS_BUILD_KEY, buf, size, 0);
}

std::string UPDTProgramDir(const char *program, const char *volume)
{
    const std::string given = program;
    const size_t slash = given.rfind('/');
    if (slash == std::string::npos) return std::string(volume) + "/" UPDT_UPDATE_DIR_NAME;
    // A slash at index 0 is kept, as "/updater" lies in the root directory and would otherwise
    // give an empty string.
    return given.substr(0, slash == 0 ? 1 : slash);
}

int UPDTDirAbsolute(const std::string &dir, std::string *out)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (!::realpath(dir.c_str(), resolved)) return errno;
    if (::stat(resolved, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    *out = resolved;
    return 0;
}

namespace {

int ResolveInto(const UPDTOptions &options, const char *dir, char (&out)[UPDT_DIR_MAX + 1])
{
    // A program path that was cut could name another directory; it matters only when no directory
    // was given.
    if (!dir && options.argv0_too_long) return ENAMETOOLONG;
    const std::string given = dir ? std::string(dir) : UPDTProgramDir(options.argv0, options.volume);
    // A path longer than the run keeps is refused, never cut to another one.
    if (given.size() > UPDT_DIR_MAX) return ENAMETOOLONG;
    std::string resolved;
    if (const int err = UPDTDirAbsolute(given, &resolved)) return err;
    // Resolving links can lengthen the path, so the limit is tested again before the copy.
    if (resolved.size() > UPDT_DIR_MAX) return ENAMETOOLONG;
    std::snprintf(out, sizeof out, "%s", resolved.c_str());
    return 0;
}

} // namespace

void UPDTUpdateDirResolve(const UPDTOptions &options, const char *dir, UPDTFacts *facts)
{
    facts->update_dir[0] = '\0';
    facts->update_dir_error = ResolveInto(options, dir, facts->update_dir);
    if (facts->update_dir_error != 0) facts->update_dir[0] = '\0';
}

int UPDTUpdateDirEnter(const UPDTRun &run)
{
    int err = run.facts.update_dir_error;
    // Facts that were never resolved hold no error and an empty path, which is caught here.
    if (err == 0 && run.facts.update_dir[0] != '/') err = ENOENT;
    if (err == 0 && ::chdir(run.facts.update_dir) != 0) err = errno;
    if (err != 0) {
        ZARN_LOG("fail to chdir, errno = %d, %s", err, std::strerror(err));
        return UPDT_EXIT_NO_UPDATE_DIR;
    }
    return 0;
}
