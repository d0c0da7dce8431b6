/*
 * Gives a test a private scratch directory that lives as long as its object, plus free helpers for
 * whole files that its members build on. Construction and writing throw on failure, while an
 * unreadable file gives an empty string and errors during removal are ignored.
 */
#include "support/tempdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zarn::test {

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zarn-test.XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::Write(std::string_view name, std::string_view content) const { WriteFile(Path(name), content); }

std::string TempDir::Read(std::string_view name) const { return ReadFile(Path(name)); }

bool MakeDirs(const std::string &path, mode_t mode)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        // Searching from past the leading slash avoids an empty prefix: "/a/b" makes "/a" first,
        // then the search finds no further slash and the whole path is made last.
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace zarn::test
