#include "updater_manifest.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

constexpr int kFound = 0;
constexpr int kNone = 1 << 8;
constexpr int kTrouble = 2 << 8;
// A manifest lists a few dozen files; anything far larger is not one.
constexpr size_t kMaxBytes = 4 << 20;

bool Blank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Skips the blanks, then the field, at *at: false when no field starts there.
bool SkipField(std::string_view line, size_t *at)
{
    while (*at < line.size() && Blank(line[*at])) ++*at;
    const size_t start = *at;
    while (*at < line.size() && !Blank(line[*at])) ++*at;
    return *at > start;
}

// Whether the line's third field is name, or name, a slash and more. The
// name is compared with what starts there, blanks in it included.
bool PathFieldIs(std::string_view line, std::string_view name)
{
    size_t at = 0;
    if (!SkipField(line, &at)) return false;
    // The second field and the third must each follow blanks.
    for (int field = 2; field <= 3; ++field) {
        if (at >= line.size() || !Blank(line[at])) return false;
        while (at < line.size() && Blank(line[at])) ++at;
        if (field == 2 && !SkipField(line, &at)) return false;
    }
    const std::string_view rest = line.substr(at);
    if (rest.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (Lower(rest[i]) != Lower(name[i])) return false;
    const std::string_view after = rest.substr(name.size());
    return after.empty() || Blank(after[0]) || (after[0] == '/' && after.size() > 1 && !Blank(after[1]));
}

bool ReadAll(int fd, std::string &text)
{
    char buf[1 << 14];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        at += n;
        if (text.size() > kMaxBytes) return false;
    }
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

int UPDTManifestTreeScan(int manifest_fd, const char *name, int out_fd)
{
    if (manifest_fd < 0 || !name || !*name || out_fd < 0) return kTrouble;
    std::string text;
    if (!ReadAll(manifest_fd, text)) return kTrouble;
    std::string picked;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (PathFieldIs(line, name)) {
            picked += line;
            picked += '\n';
        }
        at = end + 1;
    }
    if (picked.empty()) return kNone;
    return WriteAll(out_fd, picked) ? kFound : kTrouble;
}
