/*
 * Regains root, then switches to the owner of the file at path; 0 means that a step failed.
 */
#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentialsByExecutable(const char *path, bool followLinks)
{
    if (!zarn::cred::RegainRoot("ERROR: You shall not pass by ResetCredentialsByExecutable!")) return 0;
    return ResetCredentialsByExecutableInternal(path, followLinks);
}

int ResetCredentialsByExecutable(const std::string &path, bool followLinks)
{
    // The char pointer selects the C function, so this overload does not call itself.
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
