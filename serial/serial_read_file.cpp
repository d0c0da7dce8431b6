#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "serial_internal.h"

namespace zarn::serial {

int Deliver(const char *text, char *buffer, int size, SrcLoc at)
{
    const size_t n = std::strlen(text);
    if (n < static_cast<size_t>(size)) {
        std::memcpy(buffer, text, n + 1);
        return 0;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
    return -1;
}

int ReadFile(const char *path, char *buffer, int size, int open_code, SrcLoc at)
{
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (open_code) ZARN_ERR_FROM(at, open_code);
        return -1;
    }
    // One byte beyond a serial number and its line end shows a longer text.
    char text[kMax + 3] = {};
    const ssize_t got = ZARNLIBCProcRead(fd.get(), text, kMax + 2);
    if (got < 0) {
        if (open_code) ZARN_ERR_FROM(at, ZARN_E_READ);
        return -1;
    }
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
    if (std::strlen(text) > static_cast<size_t>(kMax)) {
        // Longer than any serial number: not one to hand out cut.
        std::memset(buffer, 0, static_cast<size_t>(size));
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        return -1;
    }
    return Deliver(text, buffer, size, at);
}

} // namespace zarn::serial
