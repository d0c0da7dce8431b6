/*
 * Changes only the effective user or group id, so that the root section can be entered and left
 * again.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "smartctl/smart_internal.h"

namespace zarn::smart {

bool RootSectionSet(const char *what, unsigned value, const char *section)
{
    // Index 3 is 'u' in "resuid" and 'g' in "resgid"; other names are not told apart.
    const bool user = what[3] == 'u';
    // An id of -1 leaves the real and saved ids as they are.
    const int rc = user ? setresuid(static_cast<uid_t>(-1), value, static_cast<uid_t>(-1))
                        : setresgid(static_cast<gid_t>(-1), value, static_cast<gid_t>(-1));
    if (rc != 0) {
        ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: set%s(%d, %d, %d) [%s]", what, -1, static_cast<int>(value), -1,
                    std::strerror(errno));
        // Set only after the message above has used the real cause.
        errno = EPERM;
        ZARN_LOG_AT(LOG_ERR | LOG_AUTH, "ERROR: %s", section);
        return false;
    }
    if (value == 0) ZARN_LOG_AT(LOG_INFO | LOG_AUTH, "WARNING: set%s(%d, %d, %d)", what, -1, 0, -1);
    return true;
}

} // namespace zarn::smart
