// Shared steps of the trusted-file functions.
#ifndef ZARN_TRUST_INTERNAL_H
#define ZARN_TRUST_INTERNAL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_internal.h"
#include "zarn/trusted_file.h"

namespace zarn::trust {

// Opens without following a link and without blocking on a FIFO or a lease,
// and fstats what was opened. -1 with the open's errno.
inline int OpenAndStat(const char *path, int flags, struct stat &st)
{
    UniqueFd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return -1;
    if (::fstat(fd.get(), &st) != 0) return -1;
    return fd.release();
}

inline bool OwnedRegular(const struct stat &st, uid_t owner)
{
    return S_ISREG(st.st_mode) && (owner == ZARN_TRUST_ANY_OWNER || st.st_uid == owner);
}

// Back to plain reads and writes once the file is known to be regular.
inline bool Blocking(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// A new file beside the name it is to replace, made with O_EXCL so that
// nothing planted is opened; unlinked unless it was renamed over the name.
class FreshFile {
public:
    FreshFile() = default;
    FreshFile(const FreshFile &) = delete;
    FreshFile &operator=(const FreshFile &) = delete;
    ~FreshFile()
    {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    bool Create(const char *path, mode_t mode)
    {
        std::string name = std::string(path) + ".XXXXXX";
        fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd_) return false;
        name_ = std::move(name);
        return ::fchmod(fd_.get(), mode & 07777) == 0;
    }
    int fd() const { return fd_.get(); }
    // Puts the file at path in place of whatever stands there (a directory
    // moved away is logged at the caller's place).
    bool Commit(const char *path, SrcLoc at = ZARN_HERE);
    UniqueFd Release() { return std::move(fd_); }

private:
    std::string name_;
    UniqueFd fd_;
};

// Renames from over path, whatever stands there: a directory at path is
// removed when empty, else moved to a fresh name beside it (logged at the
// caller's place). Someone may plant a directory again after each clearing: a
// few rounds, then the rename's errno.
bool RenameOver(const char *from, const char *path, zarn::SrcLoc at = ZARN_HERE);

inline bool FreshFile::Commit(const char *path, SrcLoc at)
{
    if (!RenameOver(name_.c_str(), path, at)) return false;
    name_.clear();
    return true;
}

// A directory others may write (/tmp): what stands at a name in it may have
// been planted there.
inline bool SharedDirectory(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const std::string dir = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH);
}

} // namespace zarn::trust

#endif
