/*
 * Fixes the item name to "unc" and leaves the lookup to StatusDebugIntGet.
 */
#include "disk_status_debug_int.h"

extern "C" int DiskStatusDebugUncGet(const char *device, int *value)
{
    return zarn::disk::StatusDebugIntGet(device, "unc", value);
}
