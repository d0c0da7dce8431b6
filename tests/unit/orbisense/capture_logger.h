// The monitoring package's logger, installed for one test: keeps each line.
#ifndef ZARN_TEST_CAPTURE_LOGGER_H
#define ZARN_TEST_CAPTURE_LOGGER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarnorbisense/logger.h"

namespace zarn::test {

// Stores log lines with their levels while installed as the package's one logger. Construct it
// before the code whose lines are wanted. The destructor sets the slot to null and brings back no
// earlier logger, so two of these must not overlap.
class CaptureLogger final : public ZarnOrbisense::Utils::Logger {
public:
    CaptureLogger() { ZarnOrbisense::Utils::LoggerManager::instance_ = this; }
    ~CaptureLogger() override { ZarnOrbisense::Utils::LoggerManager::instance_ = nullptr; }
    void Log(int level, const std::string &text) override { lines.emplace_back(level, text); }
    bool Has(std::string_view fragment) const
    {
        for (auto &l : lines)
            if (l.second.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;
};

} // namespace zarn::test

#endif
