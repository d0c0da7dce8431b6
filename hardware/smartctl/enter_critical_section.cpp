#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "smartctl/smart_internal.h"

extern "C" int ENTERCriticalSection(uid_t *savedUid, gid_t *savedGid)
{
    if (!savedUid || !savedGid) {
        errno = EINVAL;
        return -1;
    }
    *savedUid = geteuid();
    *savedGid = getegid();
    // The user id first: only root may then take the group id.
    if (*savedUid != 0) {
        if (setresuid(-1, 0, -1) != 0) {
            ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: set%s(%d, %d, %d) [%s]", "resuid", -1, 0, -1, std::strerror(errno));
            errno = EPERM;
            ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: ENTERCriticalSection");
            return -1;
        }
        ZARN_LOG_AT(LOG_INFO | LOG_AUTH, "WARNING: set%s(%d, %d, %d)", "resuid", -1, 0, -1);
    }
    if (*savedGid != 0) {
        if (setresgid(-1, 0, -1) != 0) {
            ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: set%s(%d, %d, %d) [%s]", "resgid", -1, 0, -1, std::strerror(errno));
            errno = EPERM;
            ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: ENTERCriticalSection");
            return -1;
        }
        ZARN_LOG_AT(LOG_INFO | LOG_AUTH, "WARNING: set%s(%d, %d, %d)", "resgid", -1, 0, -1);
    }
    errno = 0;
    return 0;
}
