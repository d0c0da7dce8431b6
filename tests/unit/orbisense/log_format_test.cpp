// The logging pattern: a bounded text for the package's logger.
#include <syslog.h>
#include <wchar.h>

#include <gtest/gtest.h>

#include <string>

#include "capture_logger.h"
#include "orbisense/log_format.h"

namespace {

using ZarnOrbisense::Utils::Format;

// Checks the text a log statement produces, first from Format directly and then through the
// ORB_ERR and ORB_WARN macros into a CaptureLogger. The text is cut to 255 characters, and a
// failed conversion yields a marked copy of the format.
TEST(Format, CutsTheTextTo255Characters)
{
    const std::string long_text(300, 'y');
    std::string s = Format("%s:%d %s", "main.cpp", 12, long_text.c_str());
    EXPECT_EQ(s.size(), 255u);
    // The prefix "main.cpp:12 " takes 12 characters, which leaves 243 of the 300.
    EXPECT_EQ(s, ("main.cpp:12 " + long_text).substr(0, 255));
}

TEST(Format, PlainMessageIsFileColonLineBlankMessage)
{
    EXPECT_EQ(Format("%s:%d Failed to get grpc server url", "debug_dat_transmitter.cpp", 321),
              "debug_dat_transmitter.cpp:321 Failed to get grpc server url");
}

// Relies on the program still being in the C locale it starts with; under a UTF-8 locale this
// character would convert.
TEST(Format, SnprintfErrorGivesTheFormatItself)
{
    // A wide character that the C locale cannot write makes snprintf fail.
    EXPECT_EQ(Format("%s:%d %lc", "x.cpp", 1, static_cast<wint_t>(0x20ac)), "(snprintf failed)%s:%d %lc");
}

TEST(LogFormatted, TheLoggerGetsLevelAndTheCutText)
{
    zarn::test::CaptureLogger log;
    const std::string long_text(300, 'z');
    ORB_ERR("%s", long_text.c_str());
    // Must stay directly above ORB_WARN, whose line number it predicts.
    const int line = __LINE__ + 1;
    ORB_WARN("plain");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].first, LOG_ERR);
    // The limit counts the file and line prefix as well as the message.
    EXPECT_EQ(log.lines[0].second.size(), 255u);
    EXPECT_EQ(log.lines[0].second.rfind("log_format_test.cpp:", 0), 0u);
    EXPECT_EQ(log.lines[1].first, LOG_WARNING);
    EXPECT_EQ(log.lines[1].second, "log_format_test.cpp:" + std::to_string(line) + " plain");
}

} // namespace
