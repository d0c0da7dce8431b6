#include <cstdio>

#include "cksum_internal.h"
#include "hw_internal.h"

extern "C" int CksumOutputCompare(const char *crc, const char *size)
{
    if (!crc || !size) return ZARN_E_BAD_PARAM;
    zarn::UniqueFile in(std::fopen(zarn::cksum::ToolOutputPath(), "r"));
    if (!in) return ZARN_CKSUM_E_OPEN;
    char line[zarn::cksum::kLineBuf];
    if (!std::fgets(line, sizeof line, in.get())) return ZARN_CKSUM_E_MISMATCH;
    return zarn::cksum::CompareToolLine(line, crc, size);
}
