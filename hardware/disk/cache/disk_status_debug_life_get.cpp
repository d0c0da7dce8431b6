/*
 * Reads a disk's "life" override as a decimal int and passes on StatusDebugIntGet's result.
 */
#include "disk_status_debug_int.h"

extern "C" int DiskStatusDebugLifeGet(const char *device, int *value)
{
    return zarn::disk::StatusDebugIntGet(device, "life", value);
}
