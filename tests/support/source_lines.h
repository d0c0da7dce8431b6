// The sources of the tree, for tests that check the place a log line or an
// error record names: its file and a line of that file.
#ifndef ZARN_TEST_SOURCE_LINES_H
#define ZARN_TEST_SOURCE_LINES_H

#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

// The lines of a source, by its path in the tree (lines[0] is line 1);
// empty when it cannot be read.
std::vector<std::string> SourceLines(std::string_view path);

// Line `line` of the source is where a message was logged: it holds a
// string literal whose text up to its first conversion begins `message`,
// or, where given, `call` (the call of a shared helper that logs for its
// caller, at the caller's line).
bool LogsAt(const std::vector<std::string> &lines, int line, std::string_view message, std::string_view call = {});

} // namespace zarn::test

#endif
