/*
 * Converts between JSON text and jsoncpp values. The file reader gathers its bytes under a size
 * limit and hands them to the string parser, so both inputs obey the same strict rules. Both clear
 * the caller's value first, which is why a failure leaves it null.
 */
#include "orbisense/json_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace ZarnOrbisense::Json {

bool FromString(std::string_view text, ::Json::Value &value)
{
    value = ::Json::Value();
    ::Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Text after the first value is an error: "{} {}" is refused, not read as {}.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = 256;
    std::unique_ptr<::Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    ::Json::Value parsed;
    // Past the stack limit the reader throws rather than failing: a text
    // nested that deep is as unparsable as any other.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    } catch (const ::Json::Exception &) {
        return false;
    }
    value = std::move(parsed);
    return true;
}

bool FromFile(const std::string &path, ::Json::Value &value)
{
    value = ::Json::Value();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxFileBytes) text.append(buf, n);
    close(fd);
    // n still holds the last read's result: negative is an error, which must not pass for a short
    // file.
    if (n < 0 || text.size() > kMaxFileBytes) return false;
    return FromString(text, value);
}

std::string ToString(const ::Json::Value &value)
{
    ::Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return ::Json::writeString(builder, value);
}

} // namespace ZarnOrbisense::Json
