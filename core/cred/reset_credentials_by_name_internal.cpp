/*
 * Finds a user's password record by name and hands it to SwitchTo. It expects the caller to have
 * the needed rights already, and returns 0 for a null or unknown name.
 */
#include <cstring>

#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentialsByNameInternal(const char *name, bool effectiveOnly)
{
    if (!name) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", "(null)", "Name not found");
        return 0;
    }
    // Must stay alive through SwitchTo, which reads the name from this object's buffer.
    zarn::cred::PwLookup user;
    if (!zarn::cred::Lookup(getpwnam_r, name, user)) return 0;
    if (!user.found) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", name,
                     user.err ? strerror(user.err) : "Name not found");
        return 0;
    }
    return zarn::cred::SwitchTo(effectiveOnly, user.pw);
}

int ResetCredentialsByNameInternal(const std::string &name, bool effectiveOnly)
{
    return ResetCredentialsByNameInternal(name.c_str(), effectiveOnly);
}
