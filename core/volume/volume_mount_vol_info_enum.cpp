/*
 * Builds the list of internal and expansion-unit volumes: table rows filtered by location become
 * volume infos, which are then sorted by number.
 */
#include "core_internal.h"
#include "volume_internal.h"

extern "C" VolumeInfo *ZARNVolumeMountVolInfoEnum(int first_only, int flags)
{
    int mask = ZARN_VOL_LOC_INTERNAL | ZARN_VOL_LOC_EUNIT;
    VolumeTabHandler filter{VolumeTabLocationFilter, &mask};
    zarn::UniqueVolumeTabRowList rows;
    if (ZARNVolumeTableEnum(zarn::InOutParam(rows), &filter) != 0) {
        ZARN_LOG("Fail to enum volume table");
        ZARN_ERR(ZARN_E_VOLUMETAB);
        return nullptr;
    }
    VolumeInfo *list = nullptr;
    if (ZARNVolumeInfoListGet(&list, rows.get(), first_only, flags) != 0) {
        ZARN_LOG("Fail to get vol info list by vol tab list");
        ZARN_ERR(ZARN_E_VOLUME_LIST);
        // Whatever the list holds at the failure still goes to the caller, unsorted.
        return list;
    }
    list = ZARNVolumeInfoListSort(list);
    ZARN_ERR(ZARN_E_SUCCESS);
    return list;
}
