// A file rewritten whole: written beside it, then renamed over it, so that a
// failure keeps the old one.
#ifndef ZARN_TEMP_FILE_INTERNAL_H
#define ZARN_TEMP_FILE_INTERNAL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "zarn/error.h"
#include "trust/trust_internal.h"
#include "zarn/owners.h"

namespace zarn {

// A temporary file beside the file it replaces; removed unless renamed.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        file_.reset();
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    // 0x0900 in the error record on failure, via the caller.
    bool Create(const char *path);
    FILE *get() const { return file_.get(); }
    // Flush, sync, owner, group and mode of st, close; false: write failure.
    bool Finish(const struct stat &st);
    // Rename over path; false: rename failure. With replace_any, whatever
    // stands at path is replaced (a directory cleared away first, logged at
    // the caller's place).
    bool Commit(const char *path, bool replace_any = false, SrcLoc at = ZARN_HERE);
    // Finish, then Commit: 0, or the error code of the step that failed.
    int Install(const char *path, const struct stat &st, bool replace_any = false, SrcLoc at = ZARN_HERE);

private:
    std::string name_;
    UniqueFile file_;
};

inline bool TempFile::Commit(const char *path, bool replace_any, SrcLoc at)
{
    if (!(replace_any ? trust::RenameOver(name_.c_str(), path, at) : ::rename(name_.c_str(), path) == 0)) return false;
    name_.clear();
    return true;
}

inline int TempFile::Install(const char *path, const struct stat &st, bool replace_any, SrcLoc at)
{
    if (!Finish(st)) return ZARN_E_WRITE;
    if (!Commit(path, replace_any, at)) return ZARN_E_RENAME;
    return 0;
}

// The owner, group and mode a rewrite keeps: those of the open file fd, or,
// when fd < 0 because the file is missing (errno ENOENT), mode 0644 with uid
// and gid. 0, or the error code that refuses the rewrite: a directory, or a
// file that exists but cannot be opened, is never replaced.
int KeptAttributes(int fd, struct stat &st, uid_t uid, gid_t gid);

} // namespace zarn

#endif
