// Shared steps of the credential-switching functions.
#ifndef ZARN_CRED_INTERNAL_H
#define ZARN_CRED_INTERNAL_H

#include <pwd.h>

#include <cstddef>
#include <type_traits>

#include "zarn/log.h"
#include "zarn/owners.h"

namespace zarn::cred {
// Switches groups, then user, to the record.
int SwitchTo(bool effectiveOnly, const passwd &pw);
// Raises the effective group and user ids to 0; logs `denied` on failure.
int RegainRoot(const char *denied);
// The buffer for getpwnam_r and getpwuid_r, of the size the system gives;
// empty (and logged) when memory runs out.
UniqueMalloc<char> PwBuffer(std::size_t &size);

// A user's password record, with the buffer its strings live in.
struct PwLookup {
    passwd pw{};
    bool found = false;
    int err = 0; // what the lookup returned when it found nothing
    UniqueMalloc<char> buf;
};

// Looks key up with getpw (getpwnam_r or getpwuid_r); false when there was
// no buffer for it (logged).
template <typename Key>
bool Lookup(int (*getpw)(Key, passwd *, char *, std::size_t, passwd **), std::type_identity_t<Key> key,
            PwLookup &out)
{
    std::size_t size = 0;
    out.buf = PwBuffer(size);
    if (!out.buf) return false;
    passwd *found = nullptr;
    out.err = getpw(key, &out.pw, out.buf.get(), size, &found);
    out.found = found != nullptr;
    return true;
}
} // namespace zarn::cred

#endif
