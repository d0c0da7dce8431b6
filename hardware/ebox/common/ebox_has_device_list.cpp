/*
 * Answers 1 only if the chip's device list can be read and is not empty.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxHasDeviceList(EboxHandle *h)
{
    if (!h) return 0;
    char list[512] = {};
    return EboxInfoKeyGet("zarn_device_list", h->info_path, list, sizeof list) && list[0] ? 1 : 0;
}
