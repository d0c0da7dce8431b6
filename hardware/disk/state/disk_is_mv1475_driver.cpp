/*
 * Checks a disk's host driver against "mv14xx"; the newline belongs to the compared text.
 */
#include "disk_host_driver_internal.h"

extern "C" int DiskIsMv1475Driver(const char *disk) { return zarn::disk::HostDriverIs(disk, "mv14xx\n"); }
