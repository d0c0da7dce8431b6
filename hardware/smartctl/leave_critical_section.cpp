#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace {

// One id change: false (logged, errno EPERM) when it failed.
bool Set(const char *what, int (*set)(unsigned, unsigned, unsigned), unsigned value)
{
    if (set(static_cast<unsigned>(-1), value, static_cast<unsigned>(-1)) != 0) {
        ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: set%s(%d, %d, %d) [%s]", what, -1, static_cast<int>(value), -1,
                    std::strerror(errno));
        errno = EPERM;
        ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: LEAVECriticalSection");
        return false;
    }
    if (value == 0) ZARN_LOG_AT(LOG_INFO | LOG_AUTH, "WARNING: set%s(%d, %d, %d)", what, -1, 0, -1);
    return true;
}

int SetUid(unsigned r, unsigned e, unsigned s) { return setresuid(r, e, s); }
int SetGid(unsigned r, unsigned e, unsigned s) { return setresgid(r, e, s); }

} // namespace

extern "C" int LEAVECriticalSection(uid_t savedUid, gid_t savedGid)
{
    const bool uid_differs = geteuid() != savedUid;
    // Root again first, so that the group can be put back, then the user.
    if (uid_differs && !Set("resuid", SetUid, 0)) return -1;
    if (getegid() != savedGid && !Set("resgid", SetGid, savedGid)) return -1;
    if (uid_differs && !Set("resuid", SetUid, savedUid)) return -1;
    errno = 0;
    return 0;
}
