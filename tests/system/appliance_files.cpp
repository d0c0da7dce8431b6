// Reading and writing the appliance's files from the test: appliance paths
// mapped to host paths through its root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/tempdir.h"
#include "support/version_file.h"
#include "system/appliance_internal.h"

namespace fs = std::filesystem;

namespace zarn::test {

namespace {

using detail::Parent;

// mkdir -p for host paths below the appliance root.
void MakeHostDirs(const std::string &host)
{
    // MakeDirs reports failure by its result, and Fail adds the text of errno to the message.
    if (!MakeDirs(host)) detail::Fail("mkdir " + host);
}

} // namespace

// Maps an appliance path to a host path, following the appliance's own
// symbolic links inside its root (an absolute link such as /var/run -> /run
// must not lead out to the host).
std::string Appliance::Impl::Resolve(std::string_view path) const
{
    // A relative path has no meaning here, as the test's working directory is not in the
    // appliance.
    if (path.empty() || path[0] != '/') throw std::invalid_argument("appliance paths are absolute");
    std::vector<std::string> todo;
    {
        std::string p(path);
        std::stringstream ss(p);
        std::string part;
        std::vector<std::string> parts;
        while (std::getline(ss, part, '/'))
            if (!part.empty()) parts.push_back(part);
        // Kept in reverse, so that the next component is at the back and a link's target can be
        // pushed in front of the rest.
        todo.assign(parts.rbegin(), parts.rend());
    }
    std::vector<std::string> done;
    int links = 0;
    // With /var/run a link to /run, "/var/run/x" goes like this: var is kept, run turns out to be
    // a link to an absolute path, so done is emptied and "run" pushed, and the result is root +
    // "/run/x".
    while (!todo.empty()) {
        std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // At the root, ".." stays there, as it does in the kernel, so no path climbs out of
            // the appliance.
            if (!done.empty()) done.pop_back();
            continue;
        }
        std::string host = root;
        for (auto &d : done) host += "/" + d;
        host += "/" + part;
        char target[4096];
        ssize_t n = ::readlink(host.c_str(), target, sizeof(target) - 1);
        // Not a link, or not there at all: both are kept as plain names, so the path of a file
        // still to be created resolves too.
        if (n < 0) {
            done.push_back(part);
            continue;
        }
        // Counted over the whole path, so a link that leads to itself ends here at the 41st step
        // instead of looping.
        if (++links > 40) throw std::runtime_error("appliance: too many links in " + std::string(path));
        // readlink does not terminate what it writes; the size passed to it leaves room for this
        // byte.
        target[n] = '\0';
        std::vector<std::string> parts;
        std::stringstream ss{std::string(target)};
        std::string t;
        while (std::getline(ss, t, '/'))
            if (!t.empty()) parts.push_back(t);
        if (target[0] == '/') done.clear();
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
    }
    std::string host = root;
    for (auto &d : done) host += "/" + d;
    // root is itself a link under /proc, and the slash makes calls such as lstat see the directory
    // behind it.
    return done.empty() ? root + "/" : host;
}

std::string Appliance::Path(std::string_view p) const { return impl_->Resolve(p); }

void Appliance::WriteFile(std::string_view path, std::string_view content, mode_t mode) const
{
    const std::string host = Path(path);
    MakeHostDirs(Parent(host));
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, so that an error in writing out the buffer is noticed too.
    out.close();
    if (!out) detail::Fail("write " + std::string(path));
    ::chmod(host.c_str(), mode);
}

std::string Appliance::ReadFile(std::string_view path) const { return zarn::test::ReadFile(Path(path)); }

bool Appliance::Exists(std::string_view path) const
{
    struct stat st;
    return ::lstat(Path(path).c_str(), &st) == 0;
}

void Appliance::MakeDir(std::string_view path, mode_t mode) const
{
    const std::string host = Path(path);
    MakeHostDirs(host);
    ::chmod(host.c_str(), mode);
}

void Appliance::Remove(std::string_view path) const
{
    std::error_code ec;
    // Errors are dropped: removing what is not there is no failure.
    fs::remove_all(Path(path), ec);
}

void Appliance::CopyIn(const std::string &host_path, std::string_view path, mode_t mode) const
{
    const std::string host = Path(path);
    MakeHostDirs(Parent(host));
    // Copied beside and renamed over: a program the appliance still runs
    // cannot be written in place.
    const std::string part = host + ".copy-in";
    fs::copy_file(host_path, part, fs::copy_options::overwrite_existing);
    ::chmod(part.c_str(), mode);
    // The mode is set on the copy first, so the new file appears under its name complete and with
    // its final mode. Both names are in one directory, which keeps the rename within one
    // filesystem.
    fs::rename(part, host);
}

void Appliance::LayOutSystem(int build, std::string_view unique)
{
    WriteFile("/etc.defaults/VERSION", VersionFile::OfSystem(build).Text());
    WriteFile("/etc.defaults/zarninfo.conf", "unique=\"" + std::string(unique) + "\"\nos_name=\"NXM\"\n");
    WriteFile("/etc/zarninfo.conf", "");
    WriteFile("/initrd", "");
}

std::string BuiltProgram(std::string_view name)
{
    const char *dir = std::getenv("ZARN_BUILD_DIR");
    // An empty ZARN_BUILD_DIR counts as unset.
    std::string base = dir && *dir ? dir : ZARN_DEFAULT_BUILD_DIR;
    return base + "/" + std::string(name);
}

} // namespace zarn::test
