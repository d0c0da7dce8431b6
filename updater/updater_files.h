// Files: made afresh, opened from the update directory, copied, flushed,
// installed whole, and the status files other programs read.
#ifndef ZARN_UPDATER_FILES_H
#define ZARN_UPDATER_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "updater_run.h"
#include "zarn/owners.h"

// Creates path afresh for writing (zarn::FreshFileOpen): a new empty file
// made exclusively beside it is renamed over whatever file or link stands
// there, never written through a link someone planted in a world-writable
// directory.
zarn::UniqueFd UPDTFreshFileCreate(const char *path, mode_t mode = 0644);

// zarn::TrustedFileOpen of a file of the update directory (of any owner:
// the archive gives them), its stat to *st when asked for; anything but a
// regular file is refused with a log line naming the file.
zarn::UniqueFd UPDTRegularFileOpen(const char *path, struct stat *st = nullptr);

// What a copy leaves of the file it writes, as the tool it stands for.
enum class UPDTCopyAs {
    kArchive, // "cp -a": src's mode, owner and times
    kInto,    // "cp -f": a file at dst is written into and keeps its mode and
              // owner; a new one is the caller's, of src's mode less the umask
};

// Writes the first size bytes of the file open at src (read with pread,
// its offset untouched) to out, a descriptor the caller opened and syncs,
// named dst in the log lines: 0, or -1 (logged).
int UPDTFileDataCopy(int src, off_t size, int out, const char *dst);

// Copies the regular file open at src (of st.st_size bytes, read no further)
// to dst, never through a link, with src's times and the mode and owner
// `as` says, and flushed to its device: 0, or -1 (logged).
int UPDTFileCopyFrom(int src, const struct stat &st, const char *dst, UPDTCopyAs as = UPDTCopyAs::kArchive);

// Flushes a file (not through a link) or a directory to its device, or the
// whole file system that holds path: 0, or -1 (logged).
int UPDTSyncPath(const char *path);
int UPDTSyncFs(const char *path);

// Sets key to value ("key=\"value\"") in a status file in /tmp that other
// programs read: the lines and the mode of root's own file there (of a
// bounded size) are kept, anything else at the name is replaced unread, and
// the whole text is written as one fresh file (made new: 0644 less the
// umask). 0 or -1.
int UPDTStatusKeySet(const char *path, const char *key, const char *value);

// How UPDTFileInstall runs its copy.
enum class UPDTCopy {
    kPlain,   // our environment and working directory
    kRunHere, // with UPDT_FORK_HERE
};
// Installs a copy of src ("cp -af") as dst so that dst is always whole: the
// copy goes to tmp beside it, is flushed and renamed over dst, and the
// directory is flushed. The copy's wait status; exit status 1 when the
// flush or the rename failed; ok when dst is the new file. tmp is gone
// after a failure.
UPDTWaitStatus UPDTFileInstall(const char *src, const std::string &dst, const std::string &tmp,
                               UPDTCopy how = UPDTCopy::kPlain);

#endif
