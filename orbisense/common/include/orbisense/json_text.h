// JSON text in and out, over jsoncpp: a whole file into a value, a string
// into a value, a value into its one-line text.
#ifndef ZARN_ORBISENSE_JSON_TEXT_H
#define ZARN_ORBISENSE_JSON_TEXT_H

#include <json/value.h>

#include <string>
#include <string_view>

namespace ZarnOrbisense::Json {

// Files larger than this are refused: a configuration is a few hundred bytes.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// false when the file cannot be read or is not JSON; value is then null.
bool FromFile(const std::string &path, ::Json::Value &value);
// false when the text is not one JSON value; value is then null.
bool FromString(std::string_view text, ::Json::Value &value);
// The value as one line of JSON, without a line end.
std::string ToString(const ::Json::Value &value);

} // namespace ZarnOrbisense::Json

#endif
