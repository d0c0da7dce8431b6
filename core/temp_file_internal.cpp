// The longer steps of the whole-file rewrite (temp_file_internal.h).
#include "temp_file_internal.h"

namespace zarn {

bool TempFile::Create(const char *path)
{
    std::string name = std::string(path) + ".XXXXXX";
    if (name.size() > 4095) return false;
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return false;
    name_ = std::move(name); // no allocation once the file exists
    FILE *f = ::fdopen(fd.get(), "w");
    if (!f) return false;
    (void)fd.release(); // the stream owns the descriptor now
    file_.reset(f);
    return true;
}

bool TempFile::Finish(const struct stat &st)
{
    FILE *f = file_.get();
    bool ok = std::fflush(f) == 0;
    ok = ok && ::fsync(fileno(f)) == 0;
    // fchown drops set-id bits, so the mode comes after it.
    ok = ok && ::fchown(fileno(f), st.st_uid, st.st_gid) == 0;
    ok = ok && ::fchmod(fileno(f), st.st_mode & 07777) == 0;
    ok = file_.close() == 0 && ok;
    return ok;
}

int KeptAttributes(int fd, struct stat &st, uid_t uid, gid_t gid)
{
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) return ZARN_E_STAT;
        return S_ISDIR(st.st_mode) ? ZARN_E_OPEN : 0;
    }
    if (errno != ENOENT) return ZARN_E_OPEN;
    st = {};
    st.st_mode = 0644;
    st.st_uid = uid;
    st.st_gid = gid;
    return 0;
}

} // namespace zarn
