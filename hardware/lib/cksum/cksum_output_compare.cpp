#include <unistd.h>

#include <cstdio>

#include "cksum_internal.h"
#include "hw_internal.h"
#include "zarn/trusted_file.h"

extern "C" int CksumOutputCompare(const char *crc, const char *size)
{
    if (!crc || !size) return ZARN_E_BAD_PARAM;
    // The check wrote the file as this user; in /tmp anything else may
    // stand there, a link or a FIFO that would block.
    zarn::UniqueFile in = zarn::TrustedFileStream(zarn::cksum::ToolOutputPath(), ::geteuid());
    if (!in) return ZARN_CKSUM_E_OPEN;
    char line[zarn::cksum::kLineBuf];
    if (!std::fgets(line, sizeof line, in.get())) return ZARN_CKSUM_E_MISMATCH;
    return zarn::cksum::CompareToolLine(line, crc, size);
}
