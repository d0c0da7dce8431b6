// The port configuration masks of the port classification.
#ifndef ZARN_HW_DISK_PORT_INTERNAL_H
#define ZARN_HW_DISK_PORT_INTERNAL_H

#include <cstdint>

#include "disk/disk_name_internal.h"

namespace zarn::disk {

// Read on the first classification, again while "usbportcfg" reads 0.
struct PortMasks {
    uint64_t usb = 0, esata = 0, internal = 0, cache = 0;
};
inline PortMasks gPortMasks;

// Bit n of a mask; masks hold 64 disks, later ones have no bit.
inline bool MaskBit(uint64_t mask, int n) { return n >= 0 && n < 64 && ((mask >> n) & 1u); }

// Adds the device names of patterns to *list and sorts it: 0 or -1 (logged).
int PortEnumPatterns(SzList *patterns, const int *types, int count, SzList **list);

} // namespace zarn::disk

#endif
