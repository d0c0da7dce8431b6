/*
 * Tests a rule's pattern against the name of the disk's adapter card; an empty pattern accepts any
 * disk, even one without a card.
 */
#include <regex.h>

#include "disk/disk_internal.h"

extern "C" int DiskAdapterCardMatches(const char *disk, const char *pattern)
{
    if (!disk || !pattern) {
        ZARN_LOG("Invalid arguments");
        return 0;
    }
    if (!*pattern) return 1;
    const int card = M2AdapterCardModelGet(disk);
    if (card == M2_CARD_NONE) return 0;
    return DiskRegexMatch(M2AdapterCardNameGet(card), pattern, REG_EXTENDED, REG_NOTEOL, 0);
}
