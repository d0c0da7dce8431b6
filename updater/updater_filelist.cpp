// The update directory's files that the migration backup takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "updater_base.h"
#include "updater_filelist.h"
#include "updater_paths.h"
#include "zarn/owners.h"

namespace {

constexpr const char *kExcluded[] = {
    UPDT_SYSTEM_ARCHIVE,     UPDT_INDEXDB_ARCHIVE, UPDT_HDPACK_ARCHIVE,     UPDT_MANIFEST,  "Zarnova.sig",
    UPDT_MANUFACTURING_TOOL, "createvolume",       "SkipCheckPackingMatch", "RedBoot.msys", "configupdate",
};
constexpr const char *kOnlyDirectory = UPDT_SAS_TOOL;

// The archive on its way back is not a file of the update, whole or not:
// neither its private name nor a fresh file's temporary beside that name
// ("<name>.XXXXXX") that a run cut short left.
bool Returning(const char *name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kLen = sizeof(UPDT_SYSTEM_ARCHIVE_RETURNING) - 1;
    constexpr size_t kRandom = 6;
    if (std::strncmp(name, UPDT_SYSTEM_ARCHIVE_RETURNING, kLen) != 0) return false;
    const char *tail = name + kLen;
    if (*tail == '\0') return true;
    return tail[0] == '.' && std::strlen(tail + 1) == kRandom && std::strspn(tail + 1, kLetters) == kRandom;
}

bool Excluded(const char *name)
{
    for (const char *x : kExcluded)
        if (std::strcmp(name, x) == 0) return true;
    return Returning(name);
}

// File type of an entry without following links.
unsigned char EntryType(DIR *d, const struct dirent *e)
{
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

} // namespace

int UPDTPatchFileList(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int capacity, int *count)
{
    if (!dir || !names || capacity <= 0 || !count) {
        ZARN_LOG("parameter cannot be NULL");
        return -1;
    }
    zarn::UniqueDir d(::opendir(dir));
    if (!d) {
        ZARN_LOG("failed to open %s directory", dir);
        return -5;
    }
    *count = 0;
    while (const struct dirent *e = ::readdir(d.get())) {
        const unsigned char type = EntryType(d.get(), e);
        const bool take = (type == DT_REG && !Excluded(e->d_name)) ||
                          (type == DT_DIR && std::strcmp(e->d_name, kOnlyDirectory) == 0);
        if (!take) continue;
        if (static_cast<long>(*count) * UPDT_PATCH_NAME_SIZE >= capacity) {
            ZARN_LOG("not enough space for rgszPathInfo[][]");
            return -7;
        }
        std::snprintf(names[*count], UPDT_PATCH_NAME_SIZE, "%s", e->d_name);
        ++*count;
    }
    return 0;
}
