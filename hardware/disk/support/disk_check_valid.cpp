/*
 * Judges whether a disk may be used where it sits: 1 yes, 0 no, -1 on failure. Paths without "nvc"
 * pass at once; for the others the adapter card decides, with onboard accepted and other cards
 * looked up for SATA support.
 */
#include <cstring>

#include "disk/disk_name_internal.h"

extern "C" int DiskCheckValid(const char *disk)
{
    if (!disk) {
        ZARN_LOG("device path should not be NULL");
        return -1;
    }
    if (!zarn::disk::Contains(disk, "nvc")) return 1;
    const int card = M2AdapterCardModelGet(disk);
    if (card == M2_CARD_NONE) {
        ZARN_LOG("%s is on unknown adapter card", disk);
        return 0;
    }
    if (card == M2_CARD_ONBOARD) return 1;
    const char *name = M2AdapterCardNameGet(card);
    const int supported = AdapterCardSupportGet(name, ZARN_ADAPTER_CARD_SUP_SATA);
    if (supported < 0) {
        ZARN_LOG("failed to get %s adapter card conf", name);
        return -1;
    }
    return supported;
}
