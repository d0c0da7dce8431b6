// The logging pattern of the monitoring package's programs: every message is
// "%s:%d " (the source file's name and the line) and the text; it goes to
// the package's logger, cut to 255 characters, when one is installed, and
// whole to syslog otherwise.
//
//     ORB_LOG(LOG_ERR, "Failed to read conf from: [%s]", path.c_str());
#ifndef ZARN_ORBISENSE_LOG_FORMAT_H
#define ZARN_ORBISENSE_LOG_FORMAT_H

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zarnorbisense/logger.h"

namespace ZarnOrbisense::Utils {

inline constexpr std::size_t kFormatBytes = 256;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <std::size_t N, typename... Args>
std::string Format(const char *format, const char (&file)[N], int line, Args... args)
{
    char buffer[kFormatBytes];
    std::memset(buffer, 0, sizeof buffer);
    if (std::snprintf(buffer, sizeof buffer, format, file, line, args...) < 0)
        return std::string("(snprintf failed)") + format;
    return buffer;
}

template <std::size_t N, typename... Args>
void LogFormatted(int level, const char *format, const char (&file)[N], int line, Args... args)
{
    if (Logger *logger = LoggerManager::instance_) {
        logger->Log(level, Format(format, file, line, args...));
        return;
    }
    syslog(level, format, file, line, args...);
}
#pragma GCC diagnostic pop

} // namespace ZarnOrbisense::Utils

// The file name a line gives: always its source's own, so that the line
// number beside it is a line of that file.
#define ORB_LOG_FILE __FILE_NAME__

// The format is checked by the compiler through the dead printf.
#define ORB_LOG(level, fmt, ...)                                                                         \
    do {                                                                                                 \
        if (false) std::printf("%s:%d " fmt, ORB_LOG_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__);         \
        ::ZarnOrbisense::Utils::LogFormatted((level), "%s:%d " fmt, ORB_LOG_FILE, __LINE__ __VA_OPT__(, ) \
                                             __VA_ARGS__);                                               \
    } while (0)
#define ORB_ERR(fmt, ...) ORB_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ORB_WARN(fmt, ...) ORB_LOG(LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
