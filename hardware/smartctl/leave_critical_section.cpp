#include <unistd.h>

#include <cerrno>

#include "smartctl/smart_internal.h"

extern "C" int LEAVECriticalSection(uid_t savedUid, gid_t savedGid)
{
    using zarn::smart::RootSectionSet;
    const bool uid_differs = geteuid() != savedUid;
    // Root again first, so that the group can be put back, then the user.
    if (uid_differs && !RootSectionSet("resuid", 0, "LEAVECriticalSection")) return -1;
    if (getegid() != savedGid && !RootSectionSet("resgid", savedGid, "LEAVECriticalSection")) return -1;
    if (uid_differs && !RootSectionSet("resuid", savedUid, "LEAVECriticalSection")) return -1;
    errno = 0;
    return 0;
}
