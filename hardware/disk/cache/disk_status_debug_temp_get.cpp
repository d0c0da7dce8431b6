/*
 * Fixes the item name to "temp" and leaves the lookup to StatusDebugIntGet.
 */
#include "disk_status_debug_int.h"

extern "C" int DiskStatusDebugTempGet(const char *device, int *value)
{
    return zarn::disk::StatusDebugIntGet(device, "temp", value);
}
