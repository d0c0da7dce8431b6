// The pre-update check installs the archive's disk compatibility databases
// that are newer than the installed ones.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "updater_base.h"
#include "updater_files.h"
#include "updater_move.h"
#include "updater_paths.h"
#include "updater_precheck.h"
#include "updater_run.h"
#include "updater_workdir.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

constexpr size_t kBaseMax = 127;

bool IsRegular(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A member name that would land outside the extraction directory.
bool Escapes(std::string_view name)
{
    if (name.empty() || name.front() == '/') return true;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

// The archive holds only files and directories, each named below the
// directory it is extracted into; links could point anywhere.
bool MembersStayInside(const char *archive)
{
    for (const char *listing : {"-tf", "-tvf"}) {
        zarn::UniquePopen p = UPDTRunRead({UPDT_TOOL_TAR, listing, archive});
        if (!p) return false;
        char line[4096];
        bool inside = true;
        while (std::fgets(line, sizeof line, p.get())) {
            std::string_view l(line);
            if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
            if (listing[2] == 'f' ? Escapes(l) : (l.empty() || (l[0] != '-' && l[0] != 'd'))) {
                ZARN_LOG("%s has a member that leaves its directory: %.*s", archive, static_cast<int>(l.size()),
                         l.data());
                inside = false;
            }
        }
        if (p.close() != 0 || !inside) return false;
    }
    return true;
}

// The number a version file holds; false when it holds none.
bool VersionRead(const std::string &path, int *number)
{
    zarn::UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f) {
        ZARN_LOG("%s not exist", path.c_str());
        return false;
    }
    if (std::fscanf(f.get(), "%d", number) != 1) {
        ZARN_LOG("Fail to fscanf from %s", path.c_str());
        return false;
    }
    return true;
}

// Puts source in place of target whole: moved beside it, flushed, renamed.
bool Install(const std::string &source, const std::string &target)
{
    const size_t slash = target.rfind('/');
    const std::string staging = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".new";
    ::unlink(staging.c_str());
    bool ok = UPDTMove(source.c_str(), staging.c_str()) == 0;
    if (ok) {
        zarn::UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        ok = fd && ::fsync(fd.get()) == 0 && ::rename(staging.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(staging.c_str());
        ZARN_LOG("Fail to update %s with %s", target.c_str(), source.c_str());
        return false;
    }
    zarn::UniqueFd dir(::open(target.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

void Refresh(const std::string &match)
{
    const size_t slash = match.rfind('/');
    const std::string dir = match.substr(0, slash + 1);
    const std::string name = match.substr(slash + 1);
    const size_t suffix = name.rfind(".version");
    const std::string base = name.substr(0, suffix);
    if (base.empty() || base.size() > kBaseMax) {
        ZARN_LOG("Fail to update %s: name too long", match.c_str());
        return;
    }
    const std::string new_db = dir + base + ".db";
    const std::string installed_version = std::string(UPDT_DISK_COMPAT_DIR) + base + ".version";
    const std::string installed_db = std::string(UPDT_DISK_COMPAT_DIR) + base + ".db";
    if (!IsRegular(match) || !IsRegular(new_db)) {
        ZARN_LOG("%s not exist", IsRegular(match) ? new_db.c_str() : match.c_str());
        return;
    }
    if (UPDTEntryExists(installed_version.c_str())) {
        int installed = 0, fresh = 0;
        if (!VersionRead(installed_version, &installed) || !VersionRead(match, &fresh)) return;
        if (installed >= fresh) return;
    }
    // The database first: a version file never names a database that is not there.
    if (!Install(new_db, installed_db)) return;
    Install(match, installed_version);
}

} // namespace

bool UPDTDiskCompatDbRefresh(const std::string &update_dir)
{
    const std::string archive = update_dir + "/" UPDT_DISK_COMPAT_ARCHIVE;
    if (!UPDTPathExists(archive.c_str())) {
        ZARN_LOG("%s does not exist", archive.c_str());
        return false;
    }
    // tar reads it by name: only a regular file, never a FIFO to wait on.
    if (!UPDTRegularFileOpen(archive.c_str())) return false;
    // Extracted into a directory of this run's own, never over the update
    // directory's files.
    const std::string work = UPDTWorkFile("disk-compatibility-db");
    if (work.empty() || ::mkdir(work.c_str(), 0700) != 0) {
        ZARN_LOG("untar fail: %d", -1);
        return false;
    }
    zarn::Cleanup remove = [&] { UPDTRunArgv({UPDT_TOOL_RM, "-rf", work.c_str()}); };
    if (!MembersStayInside(archive.c_str())) {
        ZARN_LOG("untar fail: %d", -1);
        return false;
    }
    const int rc =
        UPDTRunArgv({UPDT_TOOL_TAR, "-xf", archive.c_str(), "-C", work.c_str()}, UPDT_RUN_AT_ROOT).exit_status();
    if (rc != 0) {
        ZARN_LOG("untar fail: %d", rc);
        return false;
    }
    const std::string pattern = work + "/disk-compatibility/*.version";
    glob_t found{};
    const zarn::UniqueGlob matches(&found);
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) != 0) {
        ZARN_LOG("fail to glob %s", pattern.c_str());
        return true;
    }
    for (size_t i = 0; i < found.gl_pathc; ++i) Refresh(found.gl_pathv[i]);
    return true;
}
