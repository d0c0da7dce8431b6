/* A file written whole and fresh: a new file made O_EXCL beside the name (no
 * link followed, nothing planted opened), written, synced and renamed over
 * the name, the directory synced when the file must survive a power cut.
 * The temporary file is removed on every path that does not put it in
 * place. The one way to write a whole file; trusted_file.h is the one way
 * to read one that others could plant. */
#ifndef ZARN_FRESH_FILE_H
#define ZARN_FRESH_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "zarn/log.h"
#include "zarn/owners.h"

namespace zarn {

// How a fresh file takes the place of its name.
//
// Whatever stands at the name is replaced: the name is taken as
// zarn::TrustedNameTake takes it (trusted_file.h), a file, a link or an
// empty directory there renamed over, anything else swapped out in the
// same step and removed, never followed (a directory with content is left
// at the temporary name, logged), and however often a user plants there
// again the commit goes on; only a name that keeps changing for 10 seconds
// fails it. Without it a directory at the name fails the rename.
inline constexpr unsigned kFreshReplaceAny = 1u << 0;
// The directory is synced after the rename, so that the new name survives a
// power cut. Its failure does not undo the rename.
inline constexpr unsigned kFreshSyncDirectory = 1u << 1;
// Another name of kFreshReplaceAny, for a name in a directory others may
// write.
inline constexpr unsigned kFreshTakeName = kFreshReplaceAny;

class FreshFile {
public:
    FreshFile() = default;
    FreshFile(const FreshFile &) = delete;
    FreshFile &operator=(const FreshFile &) = delete;
    ~FreshFile();

    // Makes "<path>.XXXXXX" (six random letters and digits), of the caller,
    // with mode & 07777 less the umask, as any new file. false with errno (a
    // name longer than 4095 characters: ENAMETOOLONG).
    bool Create(const char *path, mode_t mode = 0600);
    // The descriptor (read and write, close-on-exec), -1 once closed.
    int fd() const;
    // A "w" stream over the descriptor, made on first use; it owns the
    // descriptor from then on. Null when it cannot be made.
    FILE *stream();
    // Flushes the stream and syncs the file; with keep, gives it keep's owner
    // and group (-1 leaves either as it is) and then its mode & 07777,
    // set-id bits included. false: a write failure, an earlier one on the
    // stream included.
    bool Finish(const struct stat *keep = nullptr);
    // Closes the stream or descriptor; false when the close fails.
    bool Close();
    // Renames the file over path (see the flags above); false with errno, the
    // file still under its temporary name. at is the caller's place, for the
    // line that logs a directory moved away (no file: this face's own).
    bool Commit(const char *path, unsigned flags = 0, SrcLoc at = SrcLoc(nullptr));
    // Finish, Close and Commit: 0, or 0x0b00 (write) or 0x2800 (rename).
    int Install(const char *path, const struct stat *keep = nullptr, unsigned flags = 0, SrcLoc at = SrcLoc(nullptr));
    // The descriptor, for a file committed before it is written (none once
    // a stream owns it).
    UniqueFd Release();

private:
    std::string name_;
    UniqueFd fd_;
    UniqueFile file_;
};

// An empty fresh file of mode `mode` (less the umask) put at path at once, open to read and
// write: invalid with errno when it cannot be made or renamed over path.
UniqueFd FreshFileOpen(const char *path, mode_t mode = 0644, unsigned flags = 0, SrcLoc at = SrcLoc(nullptr));

// Puts a file that a tool wrote beside path (at from, its own name) in
// place: synced, renamed over path (see the flags above). false with errno, and
// from is removed.
bool FreshFileInstall(const char *from, const char *path, unsigned flags = 0, SrcLoc at = SrcLoc(nullptr));

} // namespace zarn

#endif
