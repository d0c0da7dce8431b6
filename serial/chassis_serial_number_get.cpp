#include <cstdio>
#include <cstring>

#include "serial_internal.h"
#include "zarn/trusted_file.h"

extern "C" int ZARNChassisSerialNumberGet(char *buffer, int size)
{
    if (!buffer || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Anyone may write /tmp: only root's regular file there is the chassis's.
    zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_CHASSIS_SERIAL, 0);
    zarn::UniqueFile f(fd ? ::fdopen(fd.get(), "r") : nullptr);
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    (void)fd.release(); // the stream owns the descriptor now
    char line[zarn::kSerialMax + 1] = {};
    if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    if (ZARNLIBCStrTrimSpace(line, nullptr) < 0) return -1;
    return zarn::SerialTextDeliver(line, buffer, size);
}
