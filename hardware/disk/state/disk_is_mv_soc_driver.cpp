/*
 * Checks a disk's host driver against "mvSata", again with the newline as part of the text.
 */
#include "disk_host_driver_internal.h"

extern "C" int DiskIsMvSocDriver(const char *disk) { return zarn::disk::HostDriverIs(disk, "mvSata\n"); }
