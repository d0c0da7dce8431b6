/*
 * Lists the disks on one port type and appends a filled record for each to the caller's list, so
 * calls for several types build one list. Names come first, then DiskInfoGet describes each and
 * Temperature decides whether the disk itself is asked. The failures that return -1 come before
 * the first append, so they leave the list as it was.
 */
#include <cstring>

#include "disk/disk_files_internal.h"

namespace {

bool Listed(const DiskPathNode *list, const char *device)
{
    for (; list; list = list->next)
        if (list->szDevPath && std::strcmp(list->szDevPath, device) == 0) return true;
    return false;
}

// Disks that are asleep (named in the options), on USB or on a virtual
// platform are not asked.
int Temperature(int portType, const DiskInfo &info, const DiskEnumTempOptions *options)
{
    if (ZARNLIBCConfIsVirtualPlatform()) return 0;
    if (options && options->skipAll == 1) return 0;
    if (portType == DISK_PORT_EUNIT && options && Listed(options->eunitList, info.szDevPath)) return 0;
    if (portType == DISK_PORT_USB || portType == DISK_PORT_SD_OTHER) return 0;
    return DiskTemperatureGet(info.szDevPath);
}

} // namespace

extern "C" int DiskEnumByPortType(DiskInfoList **list, int portType, const DiskEnumTempOptions *options)
{
    if (!list) return -1;
    const int dualHead = ZARNLIBCConfSupportDualHead();
    const int sas = ZARNLIBCConfSupportSas();
    // Without expansion unit or SAS support there is nothing to look for: an empty answer, not an
    // error.
    if (portType == DISK_PORT_EUNIT && !EboxIsSupported() && !sas) return 0;

    zarn::UniqueSzList names(ZARNLIBCSzListAlloc(1024));
    if (!names || DiskPortEnum(portType, zarn::InOutParam(names)) != 0) {
        ZARN_LOG("unable to enum internal sata devices, errno=0x%X", ZARNLIBCErrorCodeGet());
        return -1;
    }
    // No internal disk at all is an error unless one of these three settings explains it.
    if (portType == DISK_PORT_INTERNAL && names->count == 0)
        return ZARNLIBCConfUsbQarvel() || dualHead || ZARNLIBCConfRootOnIsolatedDisk() ? 0 : -1;

    int count = 0;
    for (int i = 0; i < names->count; ++i) {
        const char *name = ZARNLIBCSzListGet(names.get(), i);
        DiskInfo *info = nullptr;
        // Success is 1, not 0. A disk that can't be described is skipped and not counted.
        if (DiskInfoGet(name, &info) != 1) {
            ZARN_LOG("Failed to get disk information %s", name);
            continue;
        }
        info->temperature = Temperature(portType, *info, options);
        if (zarn::disk::Push(list, info)) ++count;
    }
    return count;
}
