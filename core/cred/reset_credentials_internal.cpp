/*
 * Holds the id changes that the reset functions share. RegainRoot raises the effective ids, and
 * SwitchTo then lowers them for a while or for good.
 */
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "cred_internal.h"

namespace zarn::cred {

int SwitchTo(bool effectiveOnly, const passwd &pw)
{
    // The supplementary groups come first, because setting them needs the privilege that the user
    // switch gives up.
    if (initgroups(pw.pw_name, pw.pw_gid) != 0) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", pw.pw_name, static_cast<int>(pw.pw_gid),
                     strerror(errno));
        return 0;
    }
    if (effectiveOnly) {
        // Real and saved ids stay, so root can be regained later.
        if (getegid() != pw.pw_gid && setresgid(-1, pw.pw_gid, -1) != 0) return 0;
        if (geteuid() != pw.pw_uid && setresuid(-1, pw.pw_uid, -1) != 0) return 0;
        return 1;
    }
    // Group before user: once the uid has left root, the group could no longer be changed. All
    // three ids are set, so after a switch to an ordinary user RegainRoot fails.
    if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) return 0;
    if (setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0) return 0;
    return 1;
}

int RegainRoot(const char *denied)
{
    // An argument of -1 leaves that id as it is; only the effective one changes.
    if (getegid() != 0 && setresgid(-1, 0, -1) != 0) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "%s", denied);
        return 0;
    }
    if (geteuid() != 0 && setresuid(-1, 0, -1) != 0) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "%s", denied);
        return 0;
    }
    return 1;
}

UniqueMalloc<char> PwBuffer(std::size_t &size)
{
    const long n = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
    size = n > 0 ? static_cast<std::size_t>(n) : 16384;
    UniqueMalloc<char> buf(static_cast<char *>(std::malloc(size)));
    if (!buf) ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", static_cast<long>(size), strerror(errno));
    return buf;
}

} // namespace zarn::cred
