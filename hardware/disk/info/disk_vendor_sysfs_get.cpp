/*
 * Reads the vendor attribute from sysfs and, when it begins with "ATA", replaces it with a maker's
 * name derived from the model. The model is matched against a table of case-insensitive patterns.
 */
#include <regex.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "disk/disk_files_internal.h"

namespace {

// The first match wins, so table order matters. Patterns without ^ match anywhere in the model,
// and .+ needs at least one more character: "ST4000" is Seagate, "ST" alone matches nothing.
struct VendorPattern {
    const char *pattern;
    const char *vendor;
};
// ATA disks name their maker only in the model.
constexpr VendorPattern kVendors[] = {
    {"^ST.+", "Seagate"},        {"^D...-.+", "IBM"},      {"^IBM.+", "IBM"},          {"^HITACHI.+", "Hitachi"},
    {"^IC.+", "Hitachi"},        {"^HTS.+", "Hitachi"},    {"^FUJITSU.+", "Fujitsu"},  {"^MP.+", "Fujitsu"},
    {"^TOSHIBA.+", "Toshiba"},   {"^MK.+", "Toshiba"},     {"^MAXTOR.+", "Maxtor"},    {"^Pioneer.+", "Pioneer"},
    {"^PHILIPS.+", "Philips"},   {"^QUANTUM.+", "Quantum"}, {"FIREBALL.+", "Quantum"}, {"^WDC.+", "Western Digital"},
    {"WD.+", "Western Digital"},
};

// With no readable model or no matching pattern, buf keeps the "ATA" text it came with, and the
// caller still reports success.
void VendorFromModel(const char *disk, char *buf, int buflen)
{
    char model[128] = {};
    if (DiskModelGet(disk, model, sizeof model) != 0) return;
    for (const VendorPattern &v : kVendors) {
        regex_t re;
        if (regcomp(&re, v.pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
            ZARN_ERR(ZARN_E_BAD_PARAM);
            continue;
        }
        const bool match = regexec(&re, model, 0, nullptr, 0) == 0;
        // Freed before the result is tested, so both outcomes release it.
        regfree(&re);
        if (!match) continue;
        std::snprintf(buf, static_cast<size_t>(buflen), "%s", v.vendor);
        return;
    }
}

} // namespace

extern "C" int DiskVendorSysfsGet(const char *disk, char *buf, int buflen)
{
    if (!disk || !buf || buflen <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    char path[512];
    switch (zarn::disk::DeviceAttrLine(disk, "vendor", buf, buflen, path, sizeof path)) {
    case zarn::disk::LineRead::kNoFile: ZARN_ERR(ZARN_E_NOT_EXIST); return -1;
    case zarn::disk::LineRead::kNoLine: ZARN_ERR(ZARN_E_READ); return -1;
    case zarn::disk::LineRead::kOk: break;
    }
    if (std::strncmp(buf, "ATA", 3) == 0) VendorFromModel(disk, buf, buflen);
    return 0;
}
