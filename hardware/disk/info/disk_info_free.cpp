/*
 * Releases one record; its texts lie inside the same block.
 */
#include <cstdlib>

#include "disk/disk_internal.h"

extern "C" void DiskInfoFree(DiskInfo *info) { std::free(info); }
