/*
 * Tries the card table in order on a PCI path the caller already has; a path that matches no row
 * counts as onboard.
 */
#include "disk/disk_internal.h"

extern "C" int M2AdapterCardModelGetByPciPath(const char *pciPath)
{
    if (!pciPath) {
        ZARN_LOG("Bad Parameters");
        return M2_CARD_NONE;
    }
    for (const M2AdapterCardRow &row : zarn::disk::kM2AdapterCards)
        if (M2AdapterCardPciMatch(pciPath, &row)) return row.id;
    return M2_CARD_ONBOARD;
}
