// A temporary directory for one test, removed with everything in it.
#ifndef ZARN_TEST_TEMPDIR_H
#define ZARN_TEST_TEMPDIR_H

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zarn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string Path(std::string_view name) const;
    void Write(std::string_view name, std::string_view content) const;
    std::string Read(std::string_view name) const;

private:
    std::string path_;
};

// mkdir -p, each new directory with mode; false, with errno, when one cannot
// be made. Works below /proc/<pid>/root, where std::filesystem trips over
// the link.
bool MakeDirs(const std::string &path, mode_t mode = 0755);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, std::string_view content);

} // namespace zarn::test

#endif
