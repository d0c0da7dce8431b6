/*
 * Appends to the caller's list the names in one directory, not its subdirectories, that pass the
 * type flags and the optional pattern. The result is the count of the whole list, so names that
 * were in it before the call are counted too.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags)
{
    if (!dir || !list || !*list || flags < 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueDir d(opendir(dir));
    if (!d) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    bool dirs = flags & ZARN_ENUM_DIRS, files = flags & ZARN_ENUM_FILES;
    // With neither type flag set, both types are wanted.
    if (!dirs && !files) dirs = files = true;
    char path[4096];
    while (dirent *e = readdir(d.get())) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        int n = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        struct stat st{};
        // stat follows links, so a link is judged by its target and a dangling one is skipped.
        if (stat(path, &st) != 0) continue;
        if (!((S_ISDIR(st.st_mode) && dirs) || (S_ISREG(st.st_mode) && files))) continue;
        if (pattern && !ZARNLIBCFileLineMatch(e->d_name, pattern, flags)) continue;
        ZARNLIBCSzListPush(list, e->d_name);
    }
    return (*list)->count;
}
