// What is mounted where in an appliance, and partitions reached through a
// mount of their own.
#ifndef ZARN_TEST_MOUNTS_H
#define ZARN_TEST_MOUNTS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "system/appliance.h"
#include "zarn/boot.h"

namespace zarn::test {

// The devices mounted at point, one a line in mount order ("" when none),
// as the calling process sees them: for a body inside the appliance.
std::string MountedAt(std::string_view point);
// The same as the processes of app see them.
std::string MountedAt(const Appliance &app, std::string_view point);

// Passes when nothing is left mounted at any of points in app (by default
// the boot partition's and the system partition's mount points); the
// failure names what still is.
::testing::AssertionResult NothingMounted(const Appliance &app,
                                          std::initializer_list<std::string_view> points = {ZARN_BOOT_MOUNT_POINT,
                                                                                            "/tmpRoot"});

// Mounts at point (made when missing) a file system that keeps no extended
// attributes, as vfat and exFAT volumes keep none: a ramfs.
void MountWithoutXattrs(const Appliance &app, std::string_view point);

// Status of OnPartition when the device cannot be mounted.
inline constexpr int kNotMounted = 125;

// Runs a /bin/sh script (under set -e) in app with device mounted at a
// mount point of its own, which is the script's working directory and $m;
// the device is unmounted again whatever the script did.
RunResult OnPartition(const Appliance &app, std::string_view device, std::string_view script,
                      bool read_only = false);

} // namespace zarn::test

#endif
