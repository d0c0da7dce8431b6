/*
 * Adds a chip's disks to the unit's device list and the chip to the end of its chain. The unit
 * owns the chip after 1, the caller still does after 0.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxUnitChipAttach(EboxHost *unit, EboxHandle *chip)
{
    if (!unit || !chip || !unit->device_list) return 0;
    char list[512] = {};
    if (!EboxDiskPathGet(chip, list, sizeof list)) return 0;
    if (!zarn::ebox::DeviceListAppend(&unit->device_list, list)) return 0;
    // The new chip becomes the tail, so it must not bring a link along.
    chip->chip = nullptr;
    EboxHandle **end = &unit->handle.chip;
    while (*end) end = &(*end)->chip;
    *end = chip;
    return 1;
}
