/*
 * Lists volumes by location mask: internal and expansion-unit ones come from
 * ZARNVolumeMountVolInfoEnum, USB and eSATA ones from a second pass over the volume table.
 */
#include "core_internal.h"
#include "volume_internal.h"

extern "C" VolumeInfo *ZARNVolumeMountVolAllEnum(int first_only, int mask, int flags)
{
    if (mask == 0) mask = ZARN_VOL_LOC_INTERNAL;
    VolumeInfo *list = nullptr;
    // Either bit brings in both locations, because the callee filters with its own fixed mask.
    if (mask & (ZARN_VOL_LOC_INTERNAL | ZARN_VOL_LOC_EUNIT)) list = ZARNVolumeMountVolInfoEnum(first_only, flags);

    int external = mask & (ZARN_VOL_LOC_USB | ZARN_VOL_LOC_ESATA);
    if (!external) return list;
    VolumeTabHandler filter{VolumeTabLocationFilter, &external};
    zarn::UniqueVolumeTabRowList rows;
    if (ZARNVolumeTableEnum(zarn::InOutParam(rows), &filter) != 0) {
        ZARN_LOG("Fail to enum volume table");
        ZARN_LOG("Fail to enum external volume");
        // A failed external pass still hands back the internal volumes.
        return list;
    }
    if (ZARNVolumeInfoListGet(&list, rows.get(), first_only, 0) != 0) {
        ZARN_LOG("Fail to get vol info list by vol tab list");
        ZARN_LOG("Fail to enum external volume");
    }
    return list;
}
