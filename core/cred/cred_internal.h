// Shared steps of the credential-switching functions.
#ifndef ZARN_CRED_INTERNAL_H
#define ZARN_CRED_INTERNAL_H

#include <pwd.h>

#include <cstddef>

#include "zarn/log.h"

namespace zarn::cred {
// Switches groups, then user, to the record.
int SwitchTo(bool effectiveOnly, const passwd &pw);
// Raises the effective group and user ids to 0; logs `denied` on failure.
int RegainRoot(const char *denied);
// Size of the buffer for getpwnam_r and getpwuid_r.
std::size_t PwBufferSize();
} // namespace zarn::cred

#endif
