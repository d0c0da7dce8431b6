/*
 * Replaces a JSON file in one step: the object is written to a temporary file beside the target,
 * which is then renamed over it. The order matters: directory, temporary file, mode, content,
 * sync, close, rename. Until the rename an existing target keeps its old content, and a failure
 * before it makes TempFile delete the temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "service_internal.h"

namespace {

// The temporary file until it has been renamed over the target.
class TempFile {
public:
    explicit TempFile(char *path) : path_(path) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (path_) ::unlink(path_);
    }
    // Call this once the rename has succeeded, when the temporary name is no longer ours to
    // delete.
    void Keep() { path_ = nullptr; }

private:
    // Borrowed: it points into the caller's buffer, which must outlive this object. Null means
    // there is nothing to delete.
    char *path_;
};

} // namespace

extern "C" int ZARNServiceCfgRootObjectSet(const char *szPath, json_object *pObj)
{
    if (szPath == nullptr) {
        ZARN_SVC_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (pObj == nullptr) {
        ZARN_SVC_ARG_FAIL("NULL != pObj");
        return -1;
    }
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr) {
        ZARN_LOG("faild to get dir path [%s]", szPath);
        return -1;
    }
    std::string dir(szPath, slash == szPath ? 1 : static_cast<size_t>(slash - szPath));
    if (ZARNFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        ZARN_LOG("ZARNFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", dir.c_str(), ZARNLIBCErrorCodeGet(),
                 ZARNLIBCErrorFileGet() ? ZARNLIBCErrorFileGet() : "", ZARNLIBCErrorLineGet());
        return -1;
    }

    // The extra 7 is the length of ".XXXXXX"; with the terminator counted, szPath can have at most
    // kPathMax - 1 characters.
    char tmp[zarn::svc::kPathMax + 7];
    int n = std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", szPath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) {
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        return -1;
    }
    // mkstemp writes the chosen name into tmp, so the guard can only be set up after it.
    zarn::UniqueFd fd(::mkstemp(tmp));
    if (!fd) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    TempFile guard(tmp);
    // The mode is set before the rename so the file never shows up as 0600.
    if (::fchmod(fd.get(), 0644) != 0) {
        ZARN_LOG("Fail to chmod [%s]. errno=%m", szPath);
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    // The sync puts the content on disk before the rename makes it visible. Closing here, not in
    // the destructor, lets a late write error stop the rename.
    if (json_object_to_fd(fd.get(), pObj, JSON_C_TO_STRING_PRETTY) != 0 || ::fsync(fd.get()) != 0 ||
        fd.close() != 0) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    if (::rename(tmp, szPath) != 0) {
        ZARN_ERR(ZARN_E_RENAME);
        return -1;
    }
    guard.Keep();
    return 0;
}
