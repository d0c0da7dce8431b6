// The library's low-level helpers (ha_internal.h): they call the core
// library only.
#include <algorithm>
#include <cstring>

#include "ha_internal.h"
#include "zarn/trusted_file.h"

namespace zarn::ha {

bool TrustedKeyGet(const char *path, const char *key, char *value, int size)
{
    const zarn::UniqueFd fd = zarn::TrustedFileOpen(path, 0);
    return fd && ZARNLIBCFileGetKeyValue(zarn::DescriptorPath(fd.get()).c_str(), key, value, size, 0) > 0;
}

void CopyCut(char *field, size_t width, const char *text)
{
    const size_t n = std::min(std::strlen(text), width - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

} // namespace zarn::ha
