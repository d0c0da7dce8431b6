#include <stdio.h> // renameat2

#include <chrono>

#include "trust_internal.h"

namespace {

// Each failed round means the name changed between two steps: someone
// plants and removes in a loop. However often that happens, the take goes
// on; only a name that keeps changing for this long ends it.
constexpr auto kSwapTime = std::chrono::seconds(10);

bool OwnDirectory(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// What was swapped out of the name, now at aside: a link, file or empty
// directory is removed, never followed; a directory with content is left
// there whole (its content is never walked).
void RemoveAside(const std::string &aside, const char *path)
{
    if (::unlink(aside.c_str()) == 0) return;
    if (errno == EISDIR && ::rmdir(aside.c_str()) == 0) return;
    if (errno == ENOTEMPTY || errno == EEXIST) {
        ZARN_LOG("moved the directory %s away to %s", path, aside.c_str());
        return;
    }
    ZARN_LOG("failed to remove %s [%m]", aside.c_str());
}

// A fresh directory of the caller's under a private name beside path.
class FreshDir {
public:
    FreshDir(const FreshDir &) = delete;
    FreshDir &operator=(const FreshDir &) = delete;
    explicit FreshDir(const char *path) : name_(std::string(path) + ".XXXXXX") {}
    ~FreshDir()
    {
        if (made_) ::rmdir(name_.c_str());
    }
    bool Make(mode_t mode)
    {
        if (!::mkdtemp(name_.data())) return false;
        made_ = true;
        zarn::UniqueFd fd(::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return fd && ::fchmod(fd.get(), mode & 07777) == 0 && ::fstat(fd.get(), &st_) == 0;
    }
    const std::string &name() const { return name_; }
    const struct stat &st() const { return st_; }
    // It stands at the name now; what the private name holds is no longer ours.
    void Placed() { made_ = false; }

private:
    std::string name_;
    bool made_ = false;
    struct stat st_{};
};

int Fail(int code, int err)
{
    ZARN_ERR(code);
    errno = err;
    return -1;
}

} // namespace

extern "C" int ZARNLIBCTrustedDirMake(const char *path, mode_t mode)
{
    if (!path || !*path || (mode & (S_IWGRP | S_IWOTH))) return Fail(ZARN_E_BAD_PARAM, EINVAL);
    struct stat st{};
    zarn::UniqueFd fd(zarn::trust::OpenAndStat(path, O_RDONLY | O_DIRECTORY, st));
    if (fd && OwnDirectory(st)) return fd.release();
    fd.reset();
    struct stat at{};
    bool present = ::lstat(path, &at) == 0;
    if (!present && errno != ENOENT) return Fail(ZARN_E_OPEN, errno);
    // A file of the caller's own is not taken for litter.
    if (present && S_ISREG(at.st_mode) && at.st_uid == ::geteuid()) return Fail(ZARN_E_OPEN, EEXIST);

    FreshDir fresh(path);
    if (!fresh.Make(mode)) return Fail(ZARN_E_MKDIR, errno);
    // One step each: the name is never empty for a racing user to fill, and
    // what stood there is swapped out whole. A plain rename takes an absent
    // name and replaces an empty directory of anyone's (root may, even in a
    // sticky directory); the swap takes whatever else stands.
    bool swapped = false;
    const auto end = std::chrono::steady_clock::now() + kSwapTime;
    do {
        if (present) {
            if (::renameat2(AT_FDCWD, fresh.name().c_str(), AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
                swapped = true;
                break;
            }
            if (errno != ENOENT) return Fail(ZARN_E_RENAME, errno);
            present = false; // removed meanwhile
        } else {
            if (::rename(fresh.name().c_str(), path) == 0) {
                swapped = true;
                break;
            }
            if (errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) return Fail(ZARN_E_RENAME, errno);
            present = true; // planted meanwhile
        }
    } while (std::chrono::steady_clock::now() < end);
    if (!swapped) return Fail(ZARN_E_RENAME, EAGAIN);
    fresh.Placed();
    if (present) RemoveAside(fresh.name(), path);
    // Nobody else can move it in a sticky directory; checked all the same.
    fd.reset(zarn::trust::OpenAndStat(path, O_RDONLY | O_DIRECTORY, st));
    if (!fd || !OwnDirectory(st) || st.st_ino != fresh.st().st_ino || st.st_dev != fresh.st().st_dev)
        return Fail(ZARN_E_OPEN, EPERM);
    return fd.release();
}
