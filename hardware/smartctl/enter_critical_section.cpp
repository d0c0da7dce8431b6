#include <unistd.h>

#include <cerrno>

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
    using zarn::smart::RootSectionSet;
    if (*savedUid != 0 && !RootSectionSet("resuid", 0, "ENTERCriticalSection")) return -1;
    if (*savedGid != 0 && !RootSectionSet("resgid", 0, "ENTERCriticalSection")) return -1;
    errno = 0;
    return 0;
}
