/*
 * Lets a test compare a logged message with the source line it is said to come from: SourceLines
 * loads a file below the configured source directory and LogsAt searches one line of it.
 */
#include "support/source_lines.h"

#include <fstream>

namespace zarn::test {

std::vector<std::string> SourceLines(std::string_view path)
{
    std::vector<std::string> lines;
    std::ifstream in(std::string(ZARN_TEST_SOURCE_DIR) + "/" + std::string(path));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool LogsAt(const std::vector<std::string> &lines, int line, std::string_view message, std::string_view call)
{
    if (line < 1 || line > static_cast<int>(lines.size())) return false;
    const std::string &text = lines[line - 1];
    if (!call.empty()) return text.find(call) != std::string::npos;
    // Each literal on the line, escapes left as they stand (the messages
    // compared have none before their first conversion).
    for (size_t open = text.find('"'); open != std::string::npos;) {
        size_t close = open + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        if (close >= text.size()) break;
        std::string_view literal(text.data() + open + 1, close - open - 1);
        // Just the text before the first percent sign can be compared, so "bad size %d" is tested
        // as the prefix "bad size "; a literal that starts with a conversion leaves nothing and is
        // skipped.
        literal = literal.substr(0, literal.find('%'));
        if (!literal.empty() && message.starts_with(literal)) return true;
        open = text.find('"', close + 1);
    }
    return false;
}

} // namespace zarn::test
