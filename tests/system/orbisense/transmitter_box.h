// An appliance laid out for the transmitter daemon: its configuration
// pointing at the test's servers, the web-API tool stand-in, a serial number.
#ifndef ZARN_TEST_TRANSMITTER_BOX_H
#define ZARN_TEST_TRANSMITTER_BOX_H

#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/source_lines.h"
#include "system/appliance.h"

namespace zarn::test {

inline constexpr const char kDaemonPath[] = "/usr/zarn/bin/zarnorb_debug_dat_transmitter";
inline constexpr const char kWebApiDir[] = "/run/platform/zarnwebapi";

inline void LayOutTransmitter(Appliance &box, const std::string &grpc_url, const std::string &css_url)
{
    box.MakeDir("/usr/zarn/etc");
    box.MakeDir("/usr/zarn/etc/orbisense");
    box.MakeDir("/usr/zarn/bin");
    box.MakeDir("/var/run");
    box.MakeDir(kWebApiDir);
    box.WriteFile("/proc/sys/kernel/zarn_serial", "SN123\n");
    Json::Value conf(Json::objectValue);
    if (!grpc_url.empty()) conf["debug_dat_file_transmitter"]["grpc_server"]["url"] = grpc_url;
    if (!css_url.empty()) conf["debug_dat_file_transmitter"]["css_server"]["url"] = css_url;
    conf["debug_dat_file_transmitter"]["secret"] = "conf-secret-value";
    box.WriteFile("/usr/zarn/etc/zarnvexserver.conf", Json::writeString(Json::StreamWriterBuilder(), conf));
    box.CopyIn(BuiltProgram("platform/zarnwebapi"), "/usr/zarn/bin/zarnwebapi");
    box.CopyIn(BuiltProgram("orbisense/transmitter/zarnorb_debug_dat_transmitter"), kDaemonPath);
}

// A syslog line that file logged: the line number its prefix gives (the
// file's name, a colon, the number, a blank) and the message after it.
struct LoggedLine {
    int line;
    std::string message;
};

// Every line of the syslog that file logged.
inline std::vector<LoggedLine> SyslogLinesFrom(const Appliance &box, std::string_view file)
{
    std::vector<LoggedLine> found;
    for (const std::string &l : box.Syslog()) {
        if (l.rfind(file, 0) != 0 || l.size() <= file.size() || l[file.size()] != ':') continue;
        const std::size_t digits = l.find_first_not_of("0123456789", file.size() + 1);
        if (digits == file.size() + 1 || digits == std::string::npos || l[digits] != ' ') continue;
        found.push_back({std::stoi(l.substr(file.size() + 1, digits - file.size() - 1)), l.substr(digits + 1)});
    }
    return found;
}

// The source of orbisense/transmitter that logs as file.
inline std::vector<std::string> TransmitterSource(std::string_view file)
{
    return SourceLines("orbisense/transmitter/" + std::string(file));
}

// A syslog line that file logged with text after the prefix, its number
// naming the statement of that file that logs it (LogsAt: the message's
// literal, or `call`, the call of a shared helper that logs for its caller).
inline bool SyslogFrom(const Appliance &box, std::string_view file, std::string_view text, std::string_view call = {})
{
    const std::vector<std::string> source = TransmitterSource(file);
    for (const LoggedLine &l : SyslogLinesFrom(box, file))
        if (l.message == text && LogsAt(source, l.line, text, call)) return true;
    return false;
}

// The web-API calls made so far, one line of arguments each.
inline std::vector<std::string> WebApiCalls(const Appliance &box)
{
    std::vector<std::string> lines;
    if (!box.Exists("/run/platform/zarnwebapi.args")) return lines;
    std::string all = box.ReadFile("/run/platform/zarnwebapi.args");
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

} // namespace zarn::test

#endif
