/*
 * Writes a JSON object to a path by way of a fresh temporary file. Body makes the directory,
 * writes the object to the FreshFile and only then installs it at the path, passing the owner and
 * mode to use. The directory must come first, as the path may lie in one that does not exist yet.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service_internal.h"
#include "zarn/fresh_file.h"

namespace {

int Body(const char *szPath, json_object *pObj)
{
    if (szPath == nullptr) {
        ZARN_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (pObj == nullptr) {
        ZARN_ARG_FAIL("NULL != pObj");
        return -1;
    }
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr) {
        ZARN_LOG("faild to get dir path [%s]", szPath);
        return -1;
    }
    // For "/a.cfg" the slash is the first character, so the length 1 keeps "/" as the directory
    // instead of an empty string.
    std::string dir(szPath, slash == szPath ? 1 : static_cast<size_t>(slash - szPath));
    if (ZARNFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        ZARN_LOG("ZARNFSMkdirP(%s) failed. " ZARN_ERR_FMT " (%m)", dir.c_str(), ZARN_ERR_ARGS);
        return -1;
    }

    if (std::strlen(szPath) >= static_cast<size_t>(zarn::svc::kPathMax)) {
        ZARN_ERR(ZARN_E_BUFFER_SMALL);
        return -1;
    }
    zarn::FreshFile tmp;
    if (!tmp.Create(szPath)) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (json_object_to_fd(tmp.fd(), pObj, JSON_C_TO_STRING_PRETTY) != 0) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    // A new file of this process, readable by all.
    struct stat st{};
    st.st_uid = ::geteuid();
    st.st_gid = ::getegid();
    st.st_mode = 0644;
    // Install gives 0 or the error code to record.
    if (const int err = tmp.Install(szPath, &st)) {
        ZARN_ERR(err);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int ZARNServiceCfgRootObjectSet(const char *szPath, json_object *pObj)
{
    // Building the std::string can throw, and callers of this C function expect -1, not an
    // exception.
    return ZARN_NO_THROW(-1, [&] { return Body(szPath, pObj); });
}
