#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "zarn/error.h"
#include "zarn/owners.h"
#include "zarn/proc.h"
#include "zarn/serial_text.h"

int zarn::SerialTextRead(const char *path, char *buffer, int size, int open_code, bool *unreadable, SrcLoc at)
{
    if (unreadable) *unreadable = false;
    auto fail_read = [&](int code) {
        if (unreadable) *unreadable = true;
        if (open_code) ZARN_ERR_FROM(at, code);
        return -1;
    };
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return fail_read(open_code);
    // One byte beyond a serial number and its line end shows a longer text.
    char text[kSerialMax + 3] = {};
    if (ZARNLIBCProcRead(fd.get(), text, kSerialMax + 2) < 0) return fail_read(ZARN_E_READ);
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
    if (std::strlen(text) > static_cast<size_t>(kSerialMax)) {
        // Longer than any serial number: not one to hand out cut.
        std::memset(buffer, 0, static_cast<size_t>(size));
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        return -1;
    }
    return SerialTextDeliver(text, buffer, size, at);
}
