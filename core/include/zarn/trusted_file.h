/* Files that other users can plant (in /tmp, the update directory, a volume
 * root), opened by root without trusting what stands at the name.
 *
 * Every check is made once, on the descriptor: the name is opened with
 * O_NOFOLLOW|O_NONBLOCK (a link is refused, a FIFO or device does not block),
 * fstat decides, and what was checked is what is read. A regular file that
 * anyone but its owner may write (its group or others) is never the owner's
 * own. Where someone besides root and the owner may put names in its
 * directory (its group or others may write it, it is sticky, or it is
 * another user's), neither is a file with more than one link: a hard link
 * does not show who put it there. A status file that others read by name is
 * never written through what stands there: anything but the caller's own
 * regular file is replaced by a fresh one. */
#ifndef ZARN_TRUSTED_FILE_H
#define ZARN_TRUSTED_FILE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The owner argument that accepts a regular file of any owner (files of an
 * unpacked archive keep the owners the archive gives them). */
#define ZARN_TRUST_ANY_OWNER ((uid_t)-1)

/* Opens path to read when it is a regular file of `owner` that only its
 * owner may write, with one link where others may put names beside it (or
 * of anyone, with any mode and number of links, with ZARN_TRUST_ANY_OWNER:
 * files of an unpacked archive may be hard links of each other); the
 * descriptor is blocking again, close-on-exec. *st, when given, gets its
 * fstat. -1 otherwise, with errno ENOENT and 0x0700 when nothing stands
 * there, errno EPERM and 0x0900 when something else does (a link, a FIFO, a
 * directory, a device, a file of another owner, owner's file with a second
 * name there), errno EACCES and 0x0900 for owner's file that its group or
 * others may write, 0x0900 with the open's errno for any other failure. */
int ZARNLIBCTrustedFileOpen(const char *path, uid_t owner, struct stat *st);

/* Option of the _Ex forms: the file must be one that only its owner may
 * write (a file that says where root's data goes), also with
 * ZARN_TRUST_ANY_OWNER. A file its group or others may write is refused with
 * errno EACCES and 0x0900. */
#define ZARN_TRUST_OWNER_WRITE_ONLY 0x1u

/* ZARNLIBCTrustedFileOpen with the options in flags (0: the same open). */
int ZARNLIBCTrustedFileOpenEx(const char *path, uid_t owner, unsigned flags, struct stat *st);

/* The whole file, opened as ZARNLIBCTrustedFileOpen does, into buf: at most
 * size - 1 bytes and a NUL behind them. The number of bytes, or -1: the open's
 * failure, 0x0a00 a read error, 0x0100 (errno EFBIG) a file longer than
 * size - 1 bytes (never cut), 0x0d00 a bad argument. */
ssize_t ZARNLIBCTrustedFileRead(const char *path, uid_t owner, char *buf, size_t size);

/* ZARNLIBCTrustedFileRead through ZARNLIBCTrustedFileOpenEx with flags. */
ssize_t ZARNLIBCTrustedFileReadEx(const char *path, uid_t owner, unsigned flags, char *buf, size_t size);

/* Opens path (O_RDONLY|O_DIRECTORY, no link followed) when it is a directory
 * of `owner` (or of anyone with ZARN_TRUST_ANY_OWNER): the descriptor, or -1
 * with errno and the record as ZARNLIBCTrustedFileOpen gives them. */
int ZARNLIBCTrustedDirOpen(const char *path, uid_t owner);

/* Takes path, a name in a directory others may write (/tmp), as the
 * caller's own directory that nobody else may write into, and opens it
 * (O_RDONLY|O_DIRECTORY, no link followed). Such a directory standing there
 * is kept as it is. Else a fresh one of mode `mode` (no group or other write)
 * is made under a private name beside it ("<path>.XXXXXX") and put at path in
 * one step: renamed there when nothing stands, or swapped whole with what
 * stands there, which is then removed without being followed (a link, a
 * file, an empty directory) or left at the private name (a directory with
 * content). A user who plants at the name in a loop cannot undo it. The
 * caller's own regular file at path is refused (errno EEXIST); one that
 * others may write, or one with more than one link where others may put
 * names, is taken as any litter (only this name is removed, another link
 * keeps the data). The descriptor, checked as the directory placed, or
 * -1: 0x0900 the name, 0x3c00 the fresh directory, 0x2800 the swap (errno
 * EAGAIN when the name kept changing under it; EBUSY a mount point), 0x0d00 a
 * bad argument. */
int ZARNLIBCTrustedDirMake(const char *path, mode_t mode);

/* 1 when path is root's own regular file, as ZARNLIBCTrustedFileOpen takes
 * it for owner 0, else 0; never blocks, never follows a link, never touches
 * the error record. */
int ZARNLIBCTrustedMarker(const char *path);

/* Writes path whole and fresh: len bytes of data into a new file made
 * O_EXCL beside it (mode `mode` less the umask, owned by the caller), synced,
 * then put at path in one step as ZARNLIBCTrustedDirMake puts its directory,
 * whatever stands there and however often a user plants there again. What
 * stood there is never followed nor read; an empty directory is removed, a
 * non-empty one is left at the temporary name ("<path>.XXXXXX"). keep, when
 * given, is the fstat of the caller's own file at path that the text
 * rewrites (opened as ZARNLIBCTrustedFileOpen does): the new file gets its
 * owner, group and mode instead (not from a file that is not its owner's
 * own, as ZARNLIBCTrustedFileOpen judges it: it gets `mode` less what keep's
 * mode does not allow). What stood there keeps its data. 0, or -1: 0x0900 the
 * temporary file, 0x0b00 the write or sync, 0x2800 the rename, 0x0d00 a bad
 * argument. */
int ZARNLIBCStatusFileReplace(const char *path, const void *data, size_t len, mode_t mode, const struct stat *keep);

/* A descriptor (read and write, close-on-exec, blocking) of path for writing
 * in place. The caller's own regular file standing there, as
 * ZARNLIBCTrustedFileOpen judges it, is kept as it is; anything else (a hard
 * link where others may put names too, whose other name keeps its data) is
 * replaced, as ZARNLIBCStatusFileReplace does, by a fresh empty file of mode
 * `mode`. -1 on failure, with the error record as there. */
int ZARNLIBCStatusFileOpen(const char *path, mode_t mode);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

#include "zarn/log.h"
#include "zarn/owners.h"

namespace zarn {

inline UniqueFd TrustedFileOpen(const char *path, uid_t owner = 0, struct stat *st = nullptr)
{
    return UniqueFd(ZARNLIBCTrustedFileOpen(path, owner, st));
}

// The same open as a stream to read (null when refused, errno and the
// record as the open left them).
inline UniqueFile TrustedFileStream(const char *path, uid_t owner = 0)
{
    UniqueFd fd = TrustedFileOpen(path, owner);
    UniqueFile in(fd ? ::fdopen(fd.get(), "r") : nullptr);
    if (in) (void)fd.release(); // the stream owns the descriptor now
    return in;
}

inline UniqueFd TrustedDirOpen(const char *path, uid_t owner = 0) { return UniqueFd(ZARNLIBCTrustedDirOpen(path, owner)); }

/* The whole file into text, at most max bytes, with the open's options;
 * false as the C form fails (text is then empty). */
inline bool TrustedFileText(const char *path, uid_t owner, size_t max, std::string &text, unsigned flags = 0)
{
    text.assign(max + 1, '\0');
    const ssize_t n = ZARNLIBCTrustedFileReadEx(path, owner, flags, text.data(), text.size());
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n >= 0;
}

/* A name of the open descriptor, for readers that take a path (the
 * key=value readers, a tool's argument): they read the very file checked. */
inline std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline UniqueFd TrustedDirMake(const char *path, mode_t mode = 0755) { return UniqueFd(ZARNLIBCTrustedDirMake(path, mode)); }

/* Puts from (a file or directory of the caller's, made beside path) at
 * path, a name in a directory others may write, in one step whatever stands
 * there, as ZARNLIBCTrustedDirMake puts its fresh directory: renamed over a
 * file, a link or an empty directory, swapped whole with anything else,
 * which is then removed without being followed (a link, a file, an empty
 * directory) or left at from's name (a directory with content, logged at
 * `at`, the caller's place; no file: this face's own). A user who plants at path in a loop cannot undo it; only a name
 * that keeps changing for 10 seconds ends the take. 0 when nothing is left
 * at from, 1 when something is, -1 with errno and the record: 0x2800 the
 * rename or swap (EAGAIN the name kept changing, EBUSY a mount point,
 * ENOENT from is gone), 0x0d00 a bad argument. */
int TrustedNameTake(const char *from, const char *path, SrcLoc at = SrcLoc(nullptr));

inline bool TrustedMarker(const char *path) { return ZARNLIBCTrustedMarker(path) == 1; }

inline int StatusFileReplace(const char *path, std::string_view text, mode_t mode = 0644,
                             const struct stat *keep = nullptr)
{
    return ZARNLIBCStatusFileReplace(path, text.data(), text.size(), mode, keep);
}

inline UniqueFd StatusFileOpen(const char *path, mode_t mode = 0644)
{
    return UniqueFd(ZARNLIBCStatusFileOpen(path, mode));
}

} // namespace zarn
#endif

#endif
