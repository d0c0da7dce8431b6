/*
 * Regains root before looking up and switching to the named user; if root is refused, the lookup
 * is not tried.
 */
#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentialsByName(const char *name, bool effectiveOnly)
{
    if (!zarn::cred::RegainRoot("ERROR: You shall not pass by ResetCredentialsByName!")) return 0;
    return ResetCredentialsByNameInternal(name, effectiveOnly);
}

int ResetCredentialsByName(const std::string &name, bool effectiveOnly)
{
    // Passing a char pointer picks the C function, not this overload again.
    return ResetCredentialsByName(name.c_str(), effectiveOnly);
}
