/*
 * Decides whether the PCI device directory at a path belongs to one card row. Vendor and device
 * ids must both match first. A row with both subsystem ids is then settled by those, and other
 * rows by a bit field read from the device's config space. Whatever cannot be read there counts as
 * no match, so callers simply go on to the next row.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include "disk/disk_internal.h"
#include "zarn/no_throw.h"

namespace {

int Body(const char *pciPath, const M2AdapterCardRow *row)
{
    if (!pciPath || !row) {
        ZARN_LOG("Bad Parameters");
        return 0;
    }
    const std::string dir = pciPath;
    if (!SysfsValueMatch((dir + "/vendor").c_str(), row->vendor) ||
        !SysfsValueMatch((dir + "/device").c_str(), row->device))
        return 0;
    if (row->subVendor && row->subDevice)
        return SysfsValueMatch((dir + "/subsystem_vendor").c_str(), row->subVendor) &&
                       SysfsValueMatch((dir + "/subsystem_device").c_str(), row->subDevice)
                   ? 1
                   : 0;

    const std::string config = dir + "/config";
    zarn::UniqueFile f(std::fopen(config.c_str(), "r"));
    if (!f) {
        ZARN_LOG("%s could not be opened", config.c_str());
        return 0;
    }
    if (std::fseek(f.get(), row->cfgOffset, SEEK_SET) != 0) {
        ZARN_LOG("fseek failed");
        return 0;
    }
    uint32_t value = 0;
    if (std::fread(&value, sizeof value, 1, f.get()) != 1) {
        ZARN_LOG("fscanf failed");
        return 0;
    }
    // With mask 0x780 and shift 7, a dword of 0x080 gives 1 and one of 0x480 gives 9; bits outside
    // the mask do not matter.
    return ((value & static_cast<uint32_t>(row->cfgMask)) >> row->cfgShift) == static_cast<uint32_t>(row->cfgValue) ? 1
                                                                                                                    : 0;
}

} // namespace

extern "C" int M2AdapterCardPciMatch(const char *pciPath, const M2AdapterCardRow *row)
{
    return ZARN_NO_THROW(0, [&] { return Body(pciPath, row); });
}
