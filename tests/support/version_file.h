// The "VERSION" files of the running system ("/etc.defaults/VERSION") and of
// an update archive: key="value" lines, in the order they were set.
#ifndef ZARN_TEST_VERSION_FILE_H
#define ZARN_TEST_VERSION_FILE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::test {

class VersionFile {
public:
    // How a value is written: "7400" or 7400.
    enum Quote { kQuoted, kBare };

    // No keys at all.
    VersionFile() = default;
    // The running system's: 6.2, build phase 0, the given build.
    static VersionFile OfSystem(int build);
    // An archive's: 6.2 build 7400 for the model "zarn_x86_64_nxm4", with
    // nothing to extract.
    static VersionFile OfArchive();

    // Each sets its key where it stands, or adds it at the end.
    VersionFile &Major(int v, Quote q = kQuoted) { return Set("majorversion", std::to_string(v), q); }
    VersionFile &Minor(int v, Quote q = kQuoted) { return Set("minorversion", std::to_string(v), q); }
    VersionFile &Product(std::string_view v, Quote q = kQuoted) { return Set("productversion", v, q); }
    VersionFile &Phase(int v, Quote q = kQuoted) { return Set("buildphase", std::to_string(v), q); }
    VersionFile &Build(int v, Quote q = kQuoted) { return Set("buildnumber", std::to_string(v), q); }
    VersionFile &Unique(std::string_view v, Quote q = kQuoted) { return Set("unique", v, q); }
    // The sizes the update unpacks, in KB.
    VersionFile &ExtractKb(long long v, Quote q = kQuoted) { return Set("extractsize", std::to_string(v), q); }
    VersionFile &PackageKb(long long v, Quote q = kQuoted) { return Set("packageextractsize", std::to_string(v), q); }
    VersionFile &IndexDbKb(long long v, Quote q = kQuoted) { return Set("indexdbextractsize", std::to_string(v), q); }
    VersionFile &HdPackImgKb(long long v, Quote q = kQuoted)
    {
        return Set("zarnhdpackimgextractsize", std::to_string(v), q);
    }
    VersionFile &Without(std::string_view key);

    // The file's text.
    std::string Text() const;

private:
    VersionFile &Set(std::string_view key, std::string_view value, Quote q);

    std::vector<std::pair<std::string, std::string>> lines_; // key, value as written
};

} // namespace zarn::test

#endif
