/*
 * Reads mount tables to tell what is mounted where, and mounts things in an appliance through its
 * shell. Both MountedAt overloads share one parser and differ only in whose table they read;
 * NothingMounted builds on the appliance's one.
 */
#include "system/mounts.h"

#include <fstream>
#include <sstream>

namespace zarn::test {

namespace {

std::string DevicesAt(const std::string &table, std::string_view point)
{
    std::ifstream in(table);
    std::string devices;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string device, at;
        if (fields >> device >> at && at == point) devices += device + "\n";
    }
    return devices;
}

} // namespace

void MountWithoutXattrs(const Appliance &app, std::string_view point)
{
    const std::string at(point);
    const RunResult r = app.Sh("mkdir -p '" + at + "' && mount -t ramfs ramfs '" + at + "'");
    if (r.status != 0) ADD_FAILURE() << "mount a ramfs at " << at << ": " << r.err;
}

std::string MountedAt(std::string_view point) { return DevicesAt("/proc/self/mounts", point); }

std::string MountedAt(const Appliance &app, std::string_view point)
{
    // The table under init's pid shows the mounts of init's namespace, not those of the caller.
    return DevicesAt("/proc/" + std::to_string(app.init_pid()) + "/mounts", point);
}

::testing::AssertionResult NothingMounted(const Appliance &app, std::initializer_list<std::string_view> points)
{
    std::string left;
    for (std::string_view point : points) {
        const std::string devices = MountedAt(app, point);
        if (!devices.empty()) left += std::string(point) + ": " + devices;
    }
    if (left.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still mounted:\n" << left;
}

RunResult OnPartition(const Appliance &app, std::string_view device, std::string_view script, bool read_only)
{
    const std::string mount = read_only ? "mount -o ro " : "mount ";
    // The script runs in a subshell, so set -e or an exit ends only that and the umount still
    // follows. A script of "false" gives rc=1, is unmounted, and the whole ends with 1.
    return app.Sh("m=/tmp/.partition-mnt; mkdir -p $m && " + mount + "'" + std::string(device) +
                  "' $m || exit " + std::to_string(kNotMounted) + "\n(set -e; cd $m\n" + std::string(script) +
                  "\n); rc=$?; cd /; umount $m; exit $rc\n");
}

} // namespace zarn::test
