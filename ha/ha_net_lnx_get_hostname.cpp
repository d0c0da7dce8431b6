/*
 * Sends the library's log lines to syslog and reads this box's host name under the shared host
 * lock.
 */
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "ha_internal.h"

void HALog(int priority, const char *format, ...)
{
    ::openlog(nullptr, LOG_CONS | LOG_PID, LOG_USER);
    va_list ap;
    va_start(ap, format);
    ::vsyslog(priority, format, ap);
    va_end(ap);
}

int HANetLnxGetHostname(char *buf)
{
    if (!buf) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (ZARNLIBCFileLock(ZARN_LOCK_HOST | ZARN_LOCK_SH, 5) != 0) {
        ZARN_ERR(ZARN_E_LOCK_TIMEOUT);
        return -1;
    }
    // Set up only once the lock is held, and releases it on every return below.
    zarn::Cleanup unlock = [] { ZARNLIBCFileUnlock(ZARN_LOCK_HOST); };
    char name[HA_HOSTNAME_SIZE] = {};
    if (::gethostname(name, sizeof name) != 0) {
        ZARN_ERR(ZARN_E_SYSCALL);
        return -1;
    }
    // A cut name may come back without a terminator, which strchr needs.
    name[sizeof name - 1] = '\0';
    // "node1.lan" becomes "node1".
    if (char *dot = std::strchr(name, '.')) *dot = '\0';
    if (!name[0]) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, name, std::strlen(name) + 1);
    return 1;
}
