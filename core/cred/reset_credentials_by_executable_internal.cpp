/*
 * Switches to the user who owns a file: stat gives the uid, the password database its record, and
 * SwitchTo applies it. Root is not regained here, so the caller must already hold the rights to
 * change ids.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentialsByExecutableInternal(const char *path, bool followLinks)
{
    if (!path) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return 0;
    }
    struct stat st{};
    // Without followLinks a symbolic link counts by its own owner, not its target's.
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, strerror(errno));
        return 0;
    }
    // Owns the buffer that the strings in owner.pw point into, so it must live until SwitchTo
    // returns.
    zarn::cred::PwLookup owner;
    if (!zarn::cred::Lookup(getpwuid_r, st.st_uid, owner)) return 0;
    if (!owner.found) {
        // An err of 0 means the lookup worked but no such user exists.
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                     owner.err ? strerror(owner.err) : "UID not found");
        return 0;
    }
    // Group 1 marks a program that may need root back later.
    return zarn::cred::SwitchTo(st.st_gid == 1, owner.pw);
}

int ResetCredentialsByExecutableInternal(const std::string &path, bool followLinks)
{
    return ResetCredentialsByExecutableInternal(path.c_str(), followLinks);
}
