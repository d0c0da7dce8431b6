/*
 * Reaches the wanted effective ids by way of root, since an arbitrary id can be set only from
 * there. A failed step is logged and undone at once, and the destructor later runs the same
 * restore for a switch that worked.
 */
#include "run_as.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

namespace _________ {

namespace {

std::recursive_mutex gSwitchLock;

} // namespace

// lock_ is the first member, so the saved ids are read under the lock, and it is released only
// after the destructor's body has restored them.
__::__(int uid, int gid, const char *file_, int line_)
    : lock_(gSwitchLock), savedEuid(static_cast<int>(geteuid())), savedEgid(static_cast<int>(getegid())),
      file(file_), line(line_), name("IF_RUN_AS")
{
    if (savedEuid == uid && savedEgid == gid) {
        ok_ = true;
        return;
    }
    bool ok = true;
    if (geteuid() != 0 && setresuid(-1, 0, -1) < 0) ok = false;
    if (ok && static_cast<int>(getegid()) != gid && setresgid(-1, gid, -1) != 0) ok = false;
    if (ok && savedEuid != uid && setresuid(-1, uid, -1) != 0) ok = false;
    if (ok) {
        ok_ = true;
        return;
    }
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s(%d, %d)", file, line, name, uid, gid);
    // The failure block runs with the previous ids back.
    if (!Restore()) std::abort();
}

__::~__()
{
    if (!Restore()) std::abort();
}

bool __::Restore()
{
    const int euid = static_cast<int>(geteuid());
    const int egid = static_cast<int>(getegid());
    // Also the way out for the destructor after a failed switch, which the constructor has undone
    // already.
    if (euid == savedEuid && egid == savedEgid) return true;
    bool ok = true;
    if (euid != 0 && euid != savedEuid && setresuid(-1, 0, -1) < 0) ok = false;
    if (ok && savedEgid != egid && savedEgid != -1 && setresgid(-1, savedEgid, -1) != 0) ok = false;
    if (ok && savedEuid != euid && savedEuid != -1 && setresuid(-1, savedEuid, -1) != 0) ok = false;
    if (ok) return true;
    syslog(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~%s(%d, %d)", file, line, name, savedEuid, savedEgid);
    return false;
}

} // namespace _________
