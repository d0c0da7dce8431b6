/*
 * Runs outside programs through a shell, a direct exec or the library's runner, and supplies the
 * file steps built around them. Raw results keep the wait-status form, with -1 for a program that
 * could not be run or waited for, and UPDTExitStatus turns them into exit codes. Copies are
 * flushed before they count as done. Two pieces of state outlast a call: the process's private
 * work directory, made on first use and tied to the pid that made it, and the run lock, held by
 * the descriptor handed to the caller.
 */
#include "updater_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "updater_base.h"
#include "updater_manifest_scan.h"
#include "updater_paths.h"
#include "zarn/cksum.h"
#include "zarn/core.h"
#include "zarn/trusted_file.h"

namespace {

// A SIGCHLD that is ignored or carries SA_NOCLDWAIT lets the kernel reap the
// child and lose its status; make children waitable while one runs.
class ChildWaitable {
public:
    ChildWaitable()
    {
        // When the call fails or children are already waitable, changed_ stays false and neither
        // restore below touches anything.
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (saved_.sa_handler != SIG_IGN && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        // Starting from a copy keeps a real handler, its mask and its other flags; only what hides
        // the child's status is altered.
        struct sigaction act = saved_;
        if (act.sa_handler == SIG_IGN) act.sa_handler = SIG_DFL;
        act.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = ::sigaction(SIGCHLD, &act, nullptr) == 0;
    }
    ~ChildWaitable()
    {
        // The disposition belongs to the whole process, so this object has to live until waitpid
        // has returned.
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildWaitable(const ChildWaitable &) = delete;
    ChildWaitable &operator=(const ChildWaitable &) = delete;
    // An ignored SIGCHLD stays ignored across exec, so without this the program would start with
    // the temporary setting instead of the caller's.
    void RestoreInChild() const
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }

private:
    struct sigaction saved_{};
    bool changed_ = false;
};

// Only the pointer array is new; the strings still belong to the caller and must outlive its use.
std::vector<const char *> Argv(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return argv;
}

// An extended regular expression that matches a manifest line whose third
// field, the path, is exactly name: fields are runs of anything but blanks
// and tabs, and a line may begin with blanks.
std::string PathFieldPattern(const char *name)
{
    std::string p = "^[[:blank:]]*[^[:blank:]]+[[:blank:]]+[^[:blank:]]+[[:blank:]]+";
    for (const char *c = name; *c; ++c) {
        // Escaping makes "hda1.tgz" into "hda1\.tgz", so its dot cannot match another character,
        // as in "hda1xtgz".
        if (std::strchr("\\^$.|?*+()[]{}", *c)) p += '\\';
        p += *c;
    }
    // The name must be followed by a blank or the end of the line, or a longer path beginning with
    // it would match too.
    return p + "([[:blank:]]|$)";
}

// Gives back grep's raw status: 0 when lines were written to out_fd, 1 << 8 (256) when none
// matched. The match ignores case because of -i. The command text is for the caller's messages and
// is never run.
int LinesSelect(const char *name, int out_fd, std::string *command)
{
    const std::string pattern = PathFieldPattern(name);
    const char *argv[] = {UPDT_TOOL_GREP, "-i", "-E", "--", pattern.c_str(), nullptr};
    if (command) {
        char text[1024];
        *command = std::string(UPDTArgvText(argv, text, sizeof text)) + " " UPDT_MANIFEST;
    }
    // grep reads the manifest from the descriptor checked here.
    zarn::UniqueFd manifest = UPDTRegularFileOpen(UPDT_MANIFEST);
    // This is the wait-status form of exit code 2, grep's own code for trouble, so callers can
    // tell it from "no line matched".
    if (!manifest) return 2 << 8;
    return UPDTExecv(argv, out_fd, manifest.get());
}

} // namespace

int UPDTShell(const char *command) { return std::system(command); }

// Death by a signal, a failed start and a nonzero exit code all come back as -1; the log alone
// keeps the difference.
int UPDTExecute(const char *command)
{
    if (!command) return -1;
    int raw = UPDTShell(command);
    int status = raw == -1 ? -1 : UPDTExitStatus(raw);
    if (status != 0) {
        ZARN_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command, status);
        return -1;
    }
    return 0;
}

// Gives the raw wait status, or -1 when nothing was started or waited for. The path must be
// absolute, since execv searches no PATH. A child that cannot set up its descriptors or exec ends
// with 127, seen here as 127 << 8 (32512).
int UPDTExecv(const char *const argv[], int out_fd, int in_fd)
{
    if (!argv || !argv[0] || argv[0][0] != '/') return -1;
    // Set before the fork, so that even a child that ends at once can still be waited for.
    ChildWaitable waitable;
    pid_t pid = ZARNLIBCProcForkEx(0);
    if (pid < 0) return -1;
    if (pid == 0) {
        waitable.RestoreInChild();
        if (in_fd >= 0) {
            if (in_fd != STDIN_FILENO && ::dup2(in_fd, STDIN_FILENO) < 0) _exit(127);
            // dup2 gives its copy no close-on-exec flag, but a descriptor already at 0 is not
            // copied, so the flag is cleared by hand.
            if (in_fd == STDIN_FILENO) ::fcntl(STDIN_FILENO, F_SETFD, 0);
        }
        // Without an input the program reads end of file rather than the caller's stdin. If stdin
        // was closed, open itself may return 0, which must then stay open.
        int null_fd = in_fd >= 0 ? -1 : ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);
            ::close(null_fd);
        }
        if (out_fd >= 0 && out_fd != STDOUT_FILENO) {
            if (::dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
        } else if (out_fd == STDOUT_FILENO) {
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        }
        ::execv(argv[0], const_cast<char *const *>(argv));
        // _exit skips the atexit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    pid_t got;
    // A signal may interrupt the wait; giving up then would lose the status and leave the child
    // unreaped.
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

int UPDTExecv(std::initializer_list<const char *> args, int out_fd, int in_fd)
{
    // The temporary vector lives until the whole call has returned, so the pointer stays valid
    // throughout.
    return UPDTExecv(Argv(args).data(), out_fd, in_fd);
}

// No shell is involved, so blanks and special characters in an argument reach the program as they
// stand.
int UPDTExecuteArgv(std::initializer_list<const char *> args)
{
    const std::vector<const char *> argv = Argv(args);
    const int status = UPDTExitStatus(UPDTExecv(argv.data()));
    if (status != 0) {
        char text[1024];
        ZARN_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__,
                 UPDTArgvText(argv.data(), text, sizeof text), status);
        return -1;
    }
    return 0;
}

int UPDTRun(UPDTFork fork, std::initializer_list<const char *> args)
{
    // The runner takes its arguments as a list ending in a null pointer:
    // what is missing is null, and it stops at the first.
    const char *a[8] = {};
    // Eight strings fill the array exactly; the null pointer after a[7] in the call then ends the
    // list.
    if (args.size() == 0 || args.size() > std::size(a)) return -1;
    size_t n = 0;
    for (const char *arg : args) a[n++] = arg;
    return ZARNLIBCExecl(a[0], fork, a[1], a[2], a[3], a[4], a[5], a[6], a[7], static_cast<char *>(nullptr));
}

int UPDTExitStatus(int raw)
{
    // A raw 256 gives 1, while a raw 9, death by signal 9, gives -1.
    if (raw < 0 || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

// Joins the arguments with single blanks and no quoting, for messages only. Text that does not fit
// is cut, yet buf is always terminated.
const char *UPDTArgvText(const char *const argv[], char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; argv && argv[i]; ++i) {
        int n = std::snprintf(buf + used, size - used, "%s%s", i ? " " : "", argv[i]);
        // Stopping at the first cut keeps used below size, so size - used can never wrap round.
        if (n < 0 || static_cast<size_t>(n) >= size - used) break;
        used += static_cast<size_t>(n);
    }
    return buf;
}

const char *UPDTArgvText(std::initializer_list<const char *> args, char *buf, size_t size)
{
    return UPDTArgvText(Argv(args).data(), buf, size);
}

// A missing file is fine, any other unlink failure is not. O_EXCL then makes the open fail if
// something appears at the name in between, so the descriptor is always that of a new file.
zarn::UniqueFd UPDTFreshFileCreate(const char *path, mode_t mode)
{
    if (!path) return zarn::UniqueFd();
    if (::unlink(path) != 0 && errno != ENOENT) return zarn::UniqueFd();
    return zarn::UniqueFd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

// Copies to tmp, flushes it and renames it over dst, so dst is either the old file or the whole
// new one. The two names must lie on one file system, as rename cannot cross. The result is 0 or a
// raw status, and tmp is removed on failure.
int UPDTFileInstall(const char *src, const std::string &dst, const std::string &tmp, UPDTCopy how)
{
    constexpr int kFailed = 1 << 8;
    ::unlink(tmp.c_str());
    // cp would copy a directory, a link or a device as what it is.
    struct stat st;
    if (!UPDTRegularFileOpen(src, &st)) return kFailed;
    int raw;
    if (how == UPDTCopy::kRunHere) {
        const int status = UPDTRun(UPDT_FORK_HERE, {UPDT_TOOL_CP, "-af", src, tmp.c_str()});
        // Shifting the runner's exit code gives both branches the same form: 1 becomes 256.
        raw = status < 0 ? -1 : status << 8;
    } else {
        raw = UPDTExecv({UPDT_TOOL_CP, "-af", src, tmp.c_str()});
    }
    if (raw == 0) {
        // The data must reach the disk before the rename, or a power cut could leave dst naming an
        // incomplete file.
        zarn::UniqueFd fd(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0 || ::rename(tmp.c_str(), dst.c_str()) != 0) raw = kFailed;
    }
    if (raw != 0) {
        ::unlink(tmp.c_str());
        return raw;
    }
    // "/a/b" gives "/a/". Without a slash, npos + 1 wraps to 0 and the empty result stands for the
    // current directory.
    const std::string dir = dst.substr(0, dst.rfind('/') + 1);
    zarn::UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename itself lasts only once its directory is flushed. The new file already stands at
    // dst by then, so a failure here is not reported.
    if (dfd) ::fsync(dfd.get());
    return 0;
}

int UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command)
{
    return LinesSelect(name, out_fd, command);
}

int UPDTManifestTreeLinesSelect(const char *name, int out_fd)
{
    // Picked here: the migration backup asks once for each of its files.
    zarn::UniqueFd manifest = UPDTRegularFileOpen(UPDT_MANIFEST);
    return manifest ? UPDTManifestTreeScan(manifest.get(), name, out_fd) : 2 << 8;
}

int UPDTRunningBuildRead(char *buf, int size)
{
    return ZARNLIBCFileGetKeyValue(UPDT_SYS_VERSION, UPDT_SYS_BUILD_KEY, buf, size, 0);
}

zarn::UniqueFd UPDTRegularFileOpen(const char *path, struct stat *st)
{
    // The update directory's files keep the owners the archive gives them.
    zarn::UniqueFd fd = zarn::TrustedFileOpen(path, ZARN_TRUST_ANY_OWNER, st);
    if (!fd && path) {
        if (errno == EPERM)
            ZARN_LOG("%s is not a regular file", path);
        else
            ZARN_LOG("failed to open %s [%m]", path);
    }
    return fd;
}

// Copies exactly st.st_size bytes by position, so the offset of src neither matters nor moves. dst
// is written in place, and after -1 a partial file may remain there.
int UPDTFileCopyFrom(int src, const struct stat &st, const char *dst)
{
    if (src < 0 || !dst) return -1;
    zarn::UniqueFd out(::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out) {
        ZARN_LOG("failed to open %s [%m]", dst);
        return -1;
    }
    char buf[1 << 16];
    off_t at = 0;
    while (at < st.st_size) {
        // 100000 bytes are read as 65536 and then 34464.
        const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(sizeof buf), st.st_size - at));
        const ssize_t n = ::pread(src, buf, want, at);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the source ended before the size in st, which would leave a short copy, so it
        // fails like a read error.
        if (n <= 0) {
            ZARN_LOG("failed to read the source of %s [%m]", dst);
            return -1;
        }
        // write may take fewer bytes than asked, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ZARN_LOG("failed to write %s [%m]", dst);
                return -1;
            }
            done += w;
        }
        at += n;
    }
    // As cp -a would leave it; a file system without owners or modes (vfat)
    // keeps its own.
    (void)::fchown(out.get(), st.st_uid, st.st_gid);
    (void)::fchmod(out.get(), st.st_mode & 07777);
    // Times are set after the last write, which would change them. The mode follows the owner
    // because a change of owner can clear the set-user-ID bits.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    // Some file systems report a failed write only at close, so its result counts too.
    if (::fsync(out.get()) != 0 || out.close() != 0) {
        ZARN_LOG("failed to flush %s [%m]", dst);
        return -1;
    }
    return 0;
}

int UPDTSyncPath(const char *path)
{
    if (!path) return -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO; a symbolic link at the path is an error. A
    // directory can be flushed this way too.
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fsync(fd.get()) != 0) {
        ZARN_LOG("failed to flush %s [%m]", path);
        return -1;
    }
    return 0;
}

// Flushes everything on the file system that holds path, not just path, which must be a directory.
int UPDTSyncFs(const char *path)
{
    if (!path) return -1;
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) {
        ZARN_LOG("failed to flush the file system of %s [%m]", path);
        return -1;
    }
    return 0;
}

// Sets one key and keeps the other lines in order. The first line with the key is replaced where
// it stands, later ones are dropped, and a missing key is added at the end.
int UPDTStatusKeySet(const char *path, const char *key, const char *value)
{
    // Another program's status text: a few lines, never megabytes.
    constexpr size_t kMaxBytes = 64 << 10;
    if (!path || !key || !value) return -1;
    // Only root's own file is read; anything planted at the name in /tmp is
    // replaced unread, and the text is written as one fresh file.
    std::string text;
    // Only a file that is too large stops the change, as rewriting it would lose its contents; a
    // missing one is simply created.
    if (!zarn::TrustedFileText(path, 0, kMaxBytes, text) && errno == EFBIG) {
        ZARN_LOG("refused to write %s: larger than %zu bytes", path, kMaxBytes);
        return -1;
    }
    const std::string line = std::string(key) + "=\"" + value + "\"\n";
    std::string out;
    bool replaced = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view l(text.data() + at, end - at);
        const size_t eq = l.find('=');
        // The whole text before the first "=" must equal the key: for key "A", the line "AB=1" is
        // kept, as is a line with no "=".
        if (eq != std::string_view::npos && l.substr(0, eq) == key) {
            if (!replaced) out += line;
            replaced = true;
        } else {
            // A last line without a newline gets one, or the line added below would run on from
            // it.
            out += l;
            if (out.back() != '\n') out += '\n';
        }
        at = end;
    }
    if (!replaced) out += line;
    return zarn::StatusFileReplace(path, out) == 0 ? 0 : -1;
}

namespace {

// An empty path means there is no directory. The owner matters because a forked child inherits
// this record but must neither use nor remove its parent's directory.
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

// Later calls in the same process reuse the directory; a forked child gets one of its own.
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
    // The flag outlives a removal, so making the directory again does not register the handler
    // twice, while a failed registration is tried again.
    if (!registered) registered = std::atexit(WorkDirRemoveAtExit) == 0;
    // Nothing planted at the library's fixed name can stop a check.
    ZARNCksumToolOutputSet((gWorkDir.path + "/cksum.tmp").c_str());
    return true;
}

// Gives only a path and creates nothing; an empty string means there is no work directory. The
// name should be a plain one, since the removal does not enter subdirectories.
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
        // closedir closes the descriptor it was given, so it gets a duplicate and dir stays usable
        // for unlinkat.
        zarn::UniqueDir entries(::fdopendir(::dup(dir.get())));
        while (entries) {
            struct dirent *e = ::readdir(entries.get());
            if (!e) break;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(dir.get(), e->d_name, 0);
        }
    }
    if (::rmdir(gWorkDir.path.c_str()) != 0) ZARN_LOG("failed to remove %s [%m]", gWorkDir.path.c_str());
    // Forgotten even if rmdir failed, so the next UPDTWorkFile starts with a new directory.
    gWorkDir = {};
    // The path set by UPDTWorkDirMake lay inside the directory just removed, so it must not stay
    // set.
    ZARNCksumToolOutputSet(nullptr);
}

namespace {

// The lock is the file that stands at the name once it is held: one
// replaced meanwhile (by a run that found something planted there) is
// taken again.
bool StillAtName(int fd)
{
    struct stat held, named;
    // Device and inode together identify a file. lstat makes a symbolic link at the name count as
    // itself, not as its target.
    return ::fstat(fd, &held) == 0 && ::lstat(UPDT_RUN_LOCK, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

// Waits without limit for another run. The lock lasts as long as the returned descriptor stays
// open, so the caller must keep it for the whole update; an empty one means failure.
zarn::UniqueFd UPDTRunLock()
{
    for (;;) {
        // Root's own lock file is shared with other runs; whatever else stands
        // at the name is replaced, so that no run goes without the lock.
        zarn::UniqueFd fd = zarn::StatusFileOpen(UPDT_RUN_LOCK, 0600);
        if (!fd) {
            ZARN_LOG("failed to open the update lock %s [%m]", UPDT_RUN_LOCK);
            return fd;
        }
        // The first try does not block, so that the wait can be logged before it begins.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            ZARN_LOG("another update is running, waiting for it to finish");
            int rc;
            while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                ZARN_LOG("failed to lock %s [%m]", UPDT_RUN_LOCK);
                return zarn::UniqueFd();
            }
            ZARN_LOG("the other update has finished, this one goes on");
        }
        // On a mismatch fd closes at the end of this pass, which gives up the lock on the replaced
        // file, and the loop opens the one now at the name.
        if (StillAtName(fd.get())) return fd;
    }
}
