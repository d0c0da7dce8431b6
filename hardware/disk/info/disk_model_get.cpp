/*
 * Reads the disk's "model" attribute line into buf and trims it; a missing file or line gives -1.
 */
#include "disk/disk_files_internal.h"

extern "C" int DiskModelGet(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf || buflen <= 0) {
        ZARN_LOG("Bad parameters.");
        return -1;
    }
    char path[512];
    switch (zarn::disk::DeviceAttrLine(disk, "model", buf, buflen, path, sizeof path)) {
    case zarn::disk::LineRead::kNoFile: ZARN_LOG("Failed to open %s", path); return -1;
    case zarn::disk::LineRead::kNoLine: ZARN_LOG("Failed get disk model"); return -1;
    case zarn::disk::LineRead::kOk: break;
    }
    // A trim result of zero or less is only logged; the call still succeeds.
    if (ZARNLIBCStrTrimSpace(buf, nullptr) <= 0) ZARN_LOG("Failed to trim model %s.", buf);
    return 0;
}
