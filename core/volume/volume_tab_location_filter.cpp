/*
 * Table filter that keeps the rows whose location shares a bit with the caller's mask.
 */
#include "core_internal.h"

extern "C" int VolumeTabLocationFilter(VolumeTabRow *row, void *data)
{
    if (!row) return ZARN_VOLTAB_ABORT;
    const int *mask = static_cast<const int *>(data);
    if (!mask || !(row->location & *mask)) return ZARN_VOLTAB_DROP;
    return ZARN_VOLTAB_KEEP;
}
