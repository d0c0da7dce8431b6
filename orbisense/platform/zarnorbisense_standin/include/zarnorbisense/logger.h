// The monitoring package's logger.
#ifndef ZARNORBISENSE_LOGGER_H
#define ZARNORBISENSE_LOGGER_H

#include <string>

namespace ZarnOrbisense::Utils {

class Logger {
public:
    virtual ~Logger();
    // level is a syslog priority (LOG_ERR, LOG_WARNING).
    virtual void Log(int level, const std::string &text) = 0;
};

class LoggerManager {
public:
    // The installed logger; null when none.
    static Logger *instance_;
    // Re-reads the package's debug flag and sets logging up for it.
    static void ReconfigureByDebugFlag();
};

// The package's debug flag: logging goes through the package's logger while
// this file holds "yes".
inline constexpr const char kDebugFlagPath[] = "/usr/zarn/etc/orbisense/debug";

} // namespace ZarnOrbisense::Utils

#endif
