#include "trust_internal.h"

namespace {

bool OwnDirectory(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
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
    const bool present = ::lstat(path, &at) == 0;
    if (!present && errno != ENOENT) return Fail(ZARN_E_OPEN, errno);
    // A file of the caller's own is not taken for litter; one that others
    // may write, or one with a second name where others may put names, is no
    // file of its own, and the take removes only this name.
    if (present && zarn::trust::OwnersOwn(at, ::geteuid(), zarn::trust::SharedPlace(path, ::geteuid())))
        return Fail(ZARN_E_OPEN, EEXIST);

    FreshDir fresh(path);
    if (!fresh.Make(mode)) return Fail(ZARN_E_MKDIR, errno);
    // Put at the name in one step, whatever stands or is planted there.
    if (zarn::TrustedNameTake(fresh.name().c_str(), path, ZARN_HERE) < 0) return Fail(ZARN_E_RENAME, errno);
    fresh.Placed();
    // Nobody else can move it in a sticky directory; checked all the same.
    fd.reset(zarn::trust::OpenAndStat(path, O_RDONLY | O_DIRECTORY, st));
    if (!fd || !OwnDirectory(st) || st.st_ino != fresh.st().st_ino || st.st_dev != fresh.st().st_dev)
        return Fail(ZARN_E_OPEN, EPERM);
    return fd.release();
}
