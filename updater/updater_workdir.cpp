/*
 * Keeps one work directory per process in gWorkDir, made on first use and reused until removed.
 * The stored pid ties it to its maker, so a forked child neither reuses nor deletes its parent's
 * directory.
 */
#include "updater_workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "updater_base.h"
#include "zarn/cksum.h"
#include "zarn/owners.h"

namespace {

struct WorkDir {
    std::string path;
    pid_t owner = 0;
};
WorkDir gWorkDir;

void WorkDirRemoveAtExit()
{
    if (gWorkDir.owner == ::getpid()) UPDTWorkDirRemove();
}

} // namespace

bool UPDTWorkDirMake()
{
    static bool registered = false;
    if (!gWorkDir.path.empty() && gWorkDir.owner == ::getpid()) return true;
    char tmpl[] = "/tmp/updater.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        ZARN_LOG("failed to make a work directory [%m]");
        return false;
    }
    gWorkDir = {tmpl, ::getpid()};
    // Stays false when atexit fails, so the next directory made tries again; one handler serves
    // every later directory.
    if (!registered) registered = std::atexit(WorkDirRemoveAtExit) == 0;
    // Nothing planted at the library's fixed name can stop a check.
    ZARNCksumToolOutputSet((gWorkDir.path + "/cksum.tmp").c_str());
    return true;
}

std::string UPDTWorkFile(const char *name)
{
    if (!UPDTWorkDirMake()) return std::string();
    return gWorkDir.path + "/" + name;
}

void UPDTWorkDirRemove()
{
    if (gWorkDir.path.empty() || gWorkDir.owner != ::getpid()) return;
    // Only plain files are made there; a name is never followed.
    zarn::UniqueFd dir(::open(gWorkDir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) {
        // fdopendir takes over the descriptor it gets, so a duplicate leaves dir usable for
        // unlinkat.
        zarn::UniqueDir entries(::fdopendir(::dup(dir.get())));
        while (entries) {
            struct dirent *e = ::readdir(entries.get());
            if (!e) break;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(dir.get(), e->d_name, 0);
        }
    }
    if (::rmdir(gWorkDir.path.c_str()) != 0) ZARN_LOG("failed to remove %s [%m]", gWorkDir.path.c_str());
    // Cleared even when rmdir failed, so the next UPDTWorkFile makes a new directory.
    gWorkDir = {};
    ZARNCksumToolOutputSet(nullptr);
}
