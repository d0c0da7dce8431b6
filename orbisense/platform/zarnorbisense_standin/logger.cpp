#include "zarnorbisense/logger.h"

#include <syslog.h>
#include <unistd.h>

#include <fstream>

namespace ZarnOrbisense::Utils {

Logger::~Logger() = default;

namespace {

// With the debug flag on: the lines go to syslog as the logger's own.
class SyslogLogger final : public Logger {
public:
    void Log(int level, const std::string &text) override { syslog(level, "%s", text.c_str()); }
};

bool DebugFlagOn()
{
    std::ifstream in(kDebugFlagPath);
    std::string word;
    return in >> word && word == "yes";
}

} // namespace

Logger *LoggerManager::instance_ = nullptr;

void LoggerManager::ReconfigureByDebugFlag()
{
    static SyslogLogger logger;
    const bool on = DebugFlagOn();
    instance_ = on ? &logger : nullptr;
    syslog(LOG_INFO, "zarnorbisense: logging reconfigured in %d (debug %s)", static_cast<int>(getpid()),
           on ? "on" : "off");
}

} // namespace ZarnOrbisense::Utils
