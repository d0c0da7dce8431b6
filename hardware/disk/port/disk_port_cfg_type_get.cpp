/*
 * Classifies a bare disk name by turning it into an index and testing that bit in the port masks,
 * which are loaded from the defaults file on demand and kept in gPortMasks for later calls. The
 * order of the tests decides when masks overlap: esata first, then internal, usb and cache.
 */
#include <cstdlib>
#include <cstring>

#include "disk/port/port_internal.h"

namespace {

using zarn::disk::gPortMasks;

// 0, or -1 when "usbportcfg" cannot be read.
int LoadMasks()
{
    auto read = [](const char *key, uint64_t *mask) {
        char value[65] = {};
        if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, key, value, sizeof value, 0) <= 0) return false;
        *mask = std::strtoull(value, nullptr, 16);
        return true;
    };
    if (!read(ZARN_PORTCFG_USB, &gPortMasks.usb)) {
        ZARN_LOG("Get %s key from %s Error", ZARN_PORTCFG_USB, ZARN_CONF_DEFAULTS);
        return -1;
    }
    // These three keys are optional: clearing the masks first makes an absent key mean no ports.
    gPortMasks.esata = gPortMasks.internal = gPortMasks.cache = 0;
    (void)read(ZARN_PORTCFG_ESATA, &gPortMasks.esata);
    (void)read(ZARN_PORTCFG_INTERNAL, &gPortMasks.internal);
    (void)read(ZARN_PORTCFG_CACHE, &gPortMasks.cache);
    return 0;
}

// The expansion-unit hosts list the name itself (whole names, not a part of one).
bool InUnitList(const char *list, const char *name)
{
    const size_t n = std::strlen(name);
    // For sda in "sdab sda" the hit at 0 fails on the b after it, the search resumes at 3, and the
    // hit at 5 counts.
    for (const char *p = list; (p = std::strstr(p, name)); p += n) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == ' ' || p[n] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

} // namespace

extern "C" int DiskPortCfgTypeGet(const char *name)
{
    if (!name) return DISK_PORT_UNKNOWN;
    if (gPortMasks.usb == 0 && LoadMasks() != 0) return DISK_PORT_UNKNOWN;
    if (!std::strncmp(name, "isd", 3)) return DISK_PORT_ISD;
    if (std::strncmp(name, "sd", 2) != 0) {
        ZARN_LOG_AT(LOG_DEBUG, "expected sdx or /dev/sdx, not %s, not match any port type", name);
        return DISK_PORT_UNKNOWN;
    }
    const int index = DiskNameToIndex(name);
    if (index < 0) {
        ZARN_LOG("error or not supported disk path %s.", name);
        return DISK_PORT_UNKNOWN;
    }
    using zarn::disk::MaskBit;
    if (gPortMasks.esata) {
        if (index < 26 && MaskBit(gPortMasks.esata, index)) {
            char units[1024] = {};
            if (EunitDiskListGet(0, units, sizeof units) == -1) return DISK_PORT_ESATA;
            return InUnitList(units, name) ? DISK_PORT_EUNIT : DISK_PORT_ESATA;
        }
        // Past the first 26 disks one bit stands for a block of 26: index 26 to 51 tests bit 0, 52
        // to 77 bit 1.
        if (index >= 26 && MaskBit(gPortMasks.esata, index / 26 - 1)) return DISK_PORT_EUNIT;
    }
    if (MaskBit(gPortMasks.internal, index)) return DISK_PORT_INTERNAL;
    if (MaskBit(gPortMasks.usb, index)) return DISK_PORT_USB;
    if (gPortMasks.cache == 0) return DISK_PORT_SD_OTHER;
    return MaskBit(gPortMasks.cache, index) ? DISK_PORT_CACHE : DISK_PORT_SD_OTHER;
}
