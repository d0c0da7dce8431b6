/*
 * Takes effective root back first, since SwitchTo needs it to set the groups; 1 means success, 0
 * failure.
 */
#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentials(bool effectiveOnly, struct passwd pw)
{
    if (!zarn::cred::RegainRoot("ERROR: You shall not pass by ResetCredentials!")) return 0;
    return zarn::cred::SwitchTo(effectiveOnly, pw);
}
