// The updater's tools: running programs, files made afresh or installed
// whole, the archive manifest's lines of a file, the running build.
#ifndef ZARN_UPDATER_TOOLS_H
#define ZARN_UPDATER_TOOLS_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>

#include "zarn/owners.h"

// ---- Programs. The shell runs fixed command lines only; anything that
// carries a path or a name from outside goes as an argument vector.

// A fixed command line through the shell: system()'s raw result.
int UPDTShell(const char *command);
// The same, judged: 0, or -1 (logged) when the shell cannot run or the
// command's exit status is not 0.
int UPDTExecute(const char *command);

// Runs argv[0] (an absolute path) with argv (ending in a null pointer) in a
// child forked here: our environment and working directory, standard input
// on /dev/null, standard output on out_fd when that is >= 0. The raw wait
// status as the shell's caller sees it (0 on success, exit status << 8,
// 127 << 8 when the program cannot be executed), or -1 when no child could
// be made or waited for.
// Standard input comes from in_fd instead when that is >= 0.
int UPDTExecv(const char *const argv[], int out_fd = -1, int in_fd = -1);
int UPDTExecv(std::initializer_list<const char *> args, int out_fd = -1, int in_fd = -1);
// As UPDTExecute, for an argument vector: 0, or -1 with the same log line.
int UPDTExecuteArgv(std::initializer_list<const char *> args);

// The core library's runner (ZARNLIBCExecl) with the fork options the
// updater's steps use it with.
enum UPDTFork {
    // Priority 0, PATH alone in the environment, lock files closed, standard
    // streams on /dev/null, a session of its own; the working directory kept.
    UPDT_FORK_HERE = 0xab,
    // The same, started in "/".
    UPDT_FORK_AT_ROOT = 0xbb,
};
// The program's exit status, or -1 with the error record set (at most
// seven arguments after the program).
int UPDTRun(UPDTFork fork, std::initializer_list<const char *> args);

// The exit status of a raw wait status, or -1 when the program did not exit
// normally.
int UPDTExitStatus(int raw);

// argv joined by blanks into buf, for log lines; returns buf.
const char *UPDTArgvText(const char *const argv[], char *buf, size_t size);
const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size);

// ---- Files.

// Creates path afresh for writing: an existing file or link of that name is
// removed first and the new one is made exclusively, never through a link
// someone planted in a world-writable directory.
zarn::UniqueFd UPDTFreshFileCreate(const char *path, mode_t mode = 0644);

// zarn::TrustedFileOpen of a file of the update directory (of any owner:
// the archive gives them), its stat to *st when asked for; anything but a
// regular file is refused with a log line naming the file.
zarn::UniqueFd UPDTRegularFileOpen(const char *path, struct stat *st = nullptr);

// Copies the regular file open at src (of st.st_size bytes, read no further)
// to dst, made afresh without following a link, with src's mode, owner and
// times, and flushed to its device: 0, or -1 (logged).
int UPDTFileCopyFrom(int src, const struct stat &st, const char *dst);

// Flushes a file (not through a link) or a directory to its device, or the
// whole file system that holds path: 0, or -1 (logged).
int UPDTSyncPath(const char *path);
int UPDTSyncFs(const char *path);

// Sets key to value ("key=\"value\"") in a status file in /tmp that other
// programs read: the lines of root's own file there (of a bounded size) are
// kept, anything else at the name is replaced unread, and the whole text is
// written as one fresh file. 0 or -1.
int UPDTStatusKeySet(const char *path, const char *key, const char *value);

// ---- Work files.

// Makes the run's private work directory (mode 0700, under /tmp) unless it
// is there, and has the checksum check leave cksum's output in it; removed
// with what it holds when the process that made it ends. false when it
// cannot be made (logged).
bool UPDTWorkDirMake();
// name inside the work directory (made when needed); empty when the
// directory cannot be made.
std::string UPDTWorkFile(const char *name);
// Removes the work directory now (the next UPDTWorkFile makes a new one).
void UPDTWorkDirRemove();

// ---- One update at a time.

// Takes the exclusive lock of the update road, waiting (logged) while
// another updater holds it; held until the descriptor closes. An invalid
// descriptor when the lock file cannot be opened as a regular file (logged).
zarn::UniqueFd UPDTRunLock();

// How UPDTFileInstall copies.
enum class UPDTCopy {
    kPlain,   // UPDTExecv
    kRunHere, // UPDTRun with UPDT_FORK_HERE
};
// Installs a copy of src ("cp -af") as dst so that dst is always whole: the
// copy goes to tmp beside it, is flushed and renamed over dst, and the
// directory is flushed. The raw wait status of the copy; 1 << 8 when the
// flush or the rename failed; 0 when dst is the new file. tmp is gone after
// a failure.
int UPDTFileInstall(const char *src, const std::string &dst, const std::string &tmp, UPDTCopy how = UPDTCopy::kPlain);

// ---- The update directory's manifest.

// Appends to out_fd the lines of the update directory's manifest (in the
// current directory) whose path field is name, ignoring case. The grep
// command is put into *command when asked for, for log lines. grep's raw
// wait status: 0 when a line was found.
int UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command = nullptr);
// The same for name and, when name is a directory, the files below it.
int UPDTManifestTreeLinesSelect(const char *name, int out_fd);

// ---- The running system.

// The running system's build number as text: the key=value reader's result
// (above 0 when read into buf).
int UPDTRunningBuildRead(char *buf, int size);

#endif
