/*
 * Takes one line from the chassis serial file, trims it and passes it on to Deliver. The caller's
 * buffer is handed over only there, so a failed open, read or trim leaves it as it was.
 */
#include <cstdio>
#include <cstring>

#include "serial_internal.h"

extern "C" int ZARNChassisSerialNumberGet(char *buffer, int size)
{
    if (!buffer || size < 1) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(std::fopen(ZARN_CHASSIS_SERIAL, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    char line[zarn::serial::kMax + 1] = {};
    if (!ZARNLIBCProcFgets(line, sizeof line, f.get())) {
        ZARN_ERR(ZARN_E_READ);
        return -1;
    }
    if (ZARNLIBCStrTrimSpace(line, nullptr) < 0) return -1;
    return zarn::serial::Deliver(line, buffer, size);
}
