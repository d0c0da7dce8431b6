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
#include "zarn/fresh_file.h"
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

// The directory that holds path.
inline std::string DirectoryOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
}

// A directory where someone besides root and owner may put a name: its
// group or others may write it, it is shared (sticky), or it is another
// user's.
inline bool OthersMayPlace(const struct stat &dir, uid_t owner)
{
    return (dir.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) || (dir.st_uid != 0 && dir.st_uid != owner);
}

// Whether the directory that holds path now lets someone besides root and
// owner put names in it (true when that cannot be told).
inline bool SharedPlace(const char *path, uid_t owner)
{
    struct stat st{};
    return ::stat(DirectoryOf(path).c_str(), &st) != 0 || OthersMayPlace(st, owner);
}

// OpenAndStat of path's last name, through the directory that holds it;
// *shared tells whether someone besides root and owner may put names there.
// The directory judged is the one the name was opened in, whatever link on
// the way to it changes meanwhile.
inline int OpenAndStatIn(const char *path, int flags, struct stat &st, uid_t owner, bool &shared)
{
    shared = true;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (!*name) return OpenAndStat(path, flags, st); // "dir/": no file's name
    const UniqueFd dir(::open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat dir_st{};
    if (!dir || ::fstat(dir.get(), &dir_st) != 0) return -1;
    UniqueFd fd(::openat(dir.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &st) != 0) return -1;
    shared = OthersMayPlace(dir_st, owner);
    return fd.release();
}

// A file its group or others may write says what they want it to say.
inline bool OthersMayWrite(const struct stat &st) { return st.st_mode & (S_IWGRP | S_IWOTH); }

// A regular file of owner's. A hard link does not show who put it at the
// name: where others may put names in its directory (shared), anyone may
// have linked owner's file there, so a file with a second name is nobody's
// own there; in owner's and root's own directories it is one they made.
// Files of any owner (an unpacked archive's) may be links of each other.
inline bool OwnedRegular(const struct stat &st, uid_t owner, bool shared)
{
    if (!S_ISREG(st.st_mode)) return false;
    return owner == ZARN_TRUST_ANY_OWNER || (st.st_uid == owner && (st.st_nlink == 1 || !shared));
}

// The owner's own file: a regular file of owner's, as OwnedRegular says,
// that nobody but its owner may write (one that others may write holds what
// they put in it, whoever removed its other names).
inline bool OwnersOwn(const struct stat &st, uid_t owner, bool shared)
{
    return OwnedRegular(st, owner, shared) && (owner == ZARN_TRUST_ANY_OWNER || !OthersMayWrite(st));
}

// Back to plain reads and writes once the file is known to be regular.
inline bool Blocking(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// The trusted open and the whole-file read of the public face, with its
// options; a refusal is recorded at `at`, the place of the public function
// that was called.
int OpenTrusted(const char *path, uid_t owner, unsigned flags, struct stat *st, zarn::SrcLoc at);
ssize_t ReadTrusted(const char *path, uid_t owner, unsigned flags, char *buf, size_t size, zarn::SrcLoc at);

// A directory others may write (/tmp): what stands at a name in it may have
// been planted there.
inline bool SharedDirectory(const char *path)
{
    struct stat st{};
    return ::stat(DirectoryOf(path).c_str(), &st) == 0 && (st.st_mode & S_IWOTH);
}

} // namespace zarn::trust

#endif
