#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cksum_internal.h"
#include "hw_internal.h"
#include "zarn/no_throw.h"

namespace {

// Starts cksum on name with dir as its working directory, so that it prints
// the name relative to dir; our own working directory is put back at once.
zarn::UniquePopen StartToolIn(const char *dir, const char *name)
{
    zarn::UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here || ::chdir(dir) != 0) return {};
    zarn::UniquePopen tool = zarn::cksum::StartTool(name);
    if (::fchdir(here.get()) != 0) return {};
    return tool;
}

// A name the checker can read back as one path field.
bool IsPathField(std::string_view name)
{
    if (name.empty() || name.size() > zarn::cksum::kPathFieldMax) return false;
    for (char c : name)
        if (!zarn::cksum::IsFieldChar(c)) return false;
    return true;
}

int Body(const char *dir, const char *name, char *line, size_t size)
{
    if (!dir || !*dir) return ZARN_CKSUM_E_DIR;
    if (!name || !line || size == 0) return ZARN_E_BAD_PARAM;
    if (!IsPathField(name)) return ZARN_CKSUM_E_MISMATCH;
    const std::string path = std::string(dir) + "/" + name;
    if (path.size() >= zarn::cksum::kPathBuf) return ZARN_CKSUM_E_MISMATCH;

    zarn::UniquePopen tool = StartToolIn(dir, name);
    if (!tool) return ZARN_CKSUM_E_TOOL;
    std::string last;
    char buf[zarn::cksum::kLineBuf];
    while (std::fgets(buf, sizeof buf, tool.get())) last = buf;
    if (tool.close() != 0) return ZARN_CKSUM_E_TOOL;
    if (!last.empty() && last.back() == '\n') last.pop_back();
    if (last.empty()) return ZARN_CKSUM_E_TOOL;

    std::int64_t offset = -1, sum = 0, fsize = 0;
    if (int rc = ZARNCksumSampleSum(path.c_str(), &offset, &sum, &fsize)) return rc;
    int n = std::snprintf(line, size, "%s %" PRId64 " %" PRId64 "\n", last.c_str(), fsize + offset, sum);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        line[0] = '\0';
        return ZARN_E_BUFFER_SMALL;
    }
    return 0;
}

} // namespace

extern "C" int ZARNCksumLineMake(const char *dir, const char *name, char *line, size_t size)
{
    return ZARN_NO_THROW_CODE([&] { return Body(dir, name, line, size); });
}
