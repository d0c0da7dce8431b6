/*
 * Builds the text of a VERSION file from an ordered list of keys and values as written, so a test
 * can start from a preset, change single keys by chaining and render the result with Text().
 */
#include "support/version_file.h"

#include <utility>

namespace zarn::test {

VersionFile VersionFile::OfSystem(int build)
{
    VersionFile f;
    f.Major(6).Minor(2).Product("6.2").Phase(0).Build(build);
    return f;
}

VersionFile VersionFile::OfArchive()
{
    VersionFile f = OfSystem(7400);
    f.Unique("zarn_x86_64_nxm4").ExtractKb(0).PackageKb(0).IndexDbKb(0).HdPackImgKb(0);
    return f;
}

VersionFile &VersionFile::Set(std::string_view key, std::string_view value, Quote q)
{
    std::string written = q == kQuoted ? "\"" + std::string(value) + "\"" : std::string(value);
    for (auto &line : lines_) {
        if (line.first == key) {
            // Replacing in place keeps a key unique and where it stood, so Build(7000) after
            // OfSystem(7400) changes the existing line.
            line.second = std::move(written);
            return *this;
        }
    }
    lines_.emplace_back(std::string(key), std::move(written));
    return *this;
}

VersionFile &VersionFile::Without(std::string_view key)
{
    std::erase_if(lines_, [&](const auto &line) { return line.first == key; });
    return *this;
}

std::string VersionFile::Text() const
{
    std::string text;
    for (const auto &[key, value] : lines_) text += key + "=" + value + "\n";
    return text;
}

} // namespace zarn::test
