// The whole-file writer (zarn/fresh_file.h).
#include "zarn/fresh_file.h"

#include <sys/random.h>

#include "trust_internal.h"

namespace zarn {

namespace {

// The rename, then the directory's sync when asked for: the file is in
// place whether or not the sync succeeds.
bool Rename(const char *from, const char *path, unsigned flags, SrcLoc at)
{
    const SrcLoc place = at.file ? at : ZARN_HERE_LINE;
    const bool moved =
        (flags & kFreshReplaceAny) ? TrustedNameTake(from, path, place) >= 0 : ::rename(from, path) == 0;
    if (!moved) return false;
    if (flags & kFreshSyncDirectory) {
        UniqueFd dir(::open(trust::DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) (void)::fsync(dir.get());
    }
    return true;
}

// A name someone else took (or planted) is passed over for another.
constexpr int kNameTries = 100;

// The last six characters of name become random letters and digits.
bool RandomTail(std::string &name)
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    char *tail = name.data() + name.size() - sizeof bytes;
    for (size_t i = 0; i < sizeof bytes; ++i) tail[i] = kChars[bytes[i] % (sizeof kChars - 1)];
    return true;
}

} // namespace

FreshFile::~FreshFile()
{
    file_.reset();
    fd_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
}

bool FreshFile::Create(const char *path, mode_t mode)
{
    std::string name = std::string(path) + ".XXXXXX";
    if (name.size() > 4095) {
        errno = ENAMETOOLONG;
        return false;
    }
    // O_CREAT|O_EXCL: what stands at a name is never opened. The mode goes
    // to the open, so the umask applies to it as to any new file.
    UniqueFd fd;
    for (int tries = 0; !fd && tries < kNameTries; ++tries) {
        if (!RandomTail(name)) return false;
        fd.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
        if (!fd && errno != EEXIST) return false;
    }
    if (!fd) return false; // EEXIST: every name tried was taken
    name_ = std::move(name); // no allocation once the file exists
    fd_ = std::move(fd);
    return true;
}

int FreshFile::fd() const { return file_ ? ::fileno(file_.get()) : fd_.get(); }

FILE *FreshFile::stream()
{
    if (file_ || !fd_) return file_.get();
    FILE *f = ::fdopen(fd_.get(), "w");
    if (!f) return nullptr;
    (void)fd_.release(); // the stream owns the descriptor now
    file_.reset(f);
    return f;
}

bool FreshFile::Finish(const struct stat *keep)
{
    const int fd = this->fd();
    // A stream keeps an earlier write's failure to itself: fflush of an empty
    // buffer succeeds.
    bool ok = fd >= 0 && (!file_ || (std::fflush(file_.get()) == 0 && !std::ferror(file_.get())));
    ok = ok && ::fsync(fd) == 0;
    if (keep) {
        // fchown drops set-id bits, so the mode comes after it.
        ok = ok && ::fchown(fd, keep->st_uid, keep->st_gid) == 0;
        ok = ok && ::fchmod(fd, keep->st_mode & 07777) == 0;
    }
    return ok;
}

bool FreshFile::Close()
{
    if (file_) return file_.close() == 0;
    return !fd_ || fd_.close() == 0;
}

bool FreshFile::Commit(const char *path, unsigned flags, SrcLoc at)
{
    if (name_.empty() || !Rename(name_.c_str(), path, flags, at)) return false;
    name_.clear();
    return true;
}

int FreshFile::Install(const char *path, const struct stat *keep, unsigned flags, SrcLoc at)
{
    bool ok = Finish(keep);
    ok = Close() && ok;
    if (!ok) return ZARN_E_WRITE;
    if (!Commit(path, flags, at)) return ZARN_E_RENAME;
    return 0;
}

UniqueFd FreshFile::Release() { return std::move(fd_); }

UniqueFd FreshFileOpen(const char *path, mode_t mode, unsigned flags, SrcLoc at)
{
    int err = EINVAL;
    {
        FreshFile fresh;
        if (path && fresh.Create(path, mode) && fresh.Commit(path, flags, at)) return fresh.Release();
        err = errno;
    } // the temporary is gone
    errno = err;
    return UniqueFd();
}

bool FreshFileInstall(const char *from, const char *path, unsigned flags, SrcLoc at)
{
    UniqueFd fd(::open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::fsync(fd.get()) == 0 && Rename(from, path, flags, at)) return true;
    const int err = errno;
    ::unlink(from);
    errno = err;
    return false;
}

} // namespace zarn
