// A throw-away simulated appliance for system tests.
//
// Each Appliance is a private root: an overlay of the host's / with a tmpfs
// upper layer, its own mount, IPC and PID namespaces, a tmpfs /tmp and /run,
// its own /dev (null, zero, full, urandom, the loop-device nodes the test
// adds, a /dev/log socket whose lines the fixture keeps) and its own
// /proc/sys/kernel (a plain directory for the appliance's kernel files).
// Nothing it does is visible on the host, and everything goes when the
// object is destroyed or the test process dies.
#ifndef ZARN_TEST_APPLIANCE_H
#define ZARN_TEST_APPLIANCE_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

struct RunResult {
    int status = -1;        // exit status; 128 + signal when killed
    bool timed_out = false; // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error
};

struct RunOptions {
    std::chrono::seconds timeout{120};
    std::string cwd = "/";
    std::map<std::string, std::string> env; // added to a minimal PATH/HOME env
    std::vector<std::string> preload;        // appliance paths put into LD_PRELOAD
};

// What the block devices of an appliance held at one moment: copies of
// their backing images, which hold every write the devices received and
// nothing that was still in a page cache above them. The copies go with it.
struct DeviceSnapshot {
    struct Device {
        std::string node;  // in the appliance's /dev
        std::string image; // host path of the copy
        std::uint64_t offset = 0, size = 0;
    };
    std::string dir; // host directory of the copies
    std::vector<Device> devices;
    DeviceSnapshot() = default;
    DeviceSnapshot(const DeviceSnapshot &) = delete;
    DeviceSnapshot &operator=(const DeviceSnapshot &) = delete;
    ~DeviceSnapshot();
};

class Appliance {
public:
    Appliance();
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Host path through which the test reads and writes an appliance path.
    std::string Path(std::string_view appliance_path) const;
    void WriteFile(std::string_view path, std::string_view content, mode_t mode = 0644) const;
    std::string ReadFile(std::string_view path) const;
    bool Exists(std::string_view path) const;
    void MakeDir(std::string_view path, mode_t mode = 0755) const;
    void Remove(std::string_view path) const; // recursive, no error when missing
    // Copies a host file (a built stand-in, the updater) into the appliance.
    void CopyIn(const std::string &host_path, std::string_view path, mode_t mode = 0755) const;

    // A block device of `bytes` at `node` (for example "/dev/zarnboot1"),
    // backed by a loop device; made with mkfs.<fstype> unless fstype is empty.
    // Returns the host loop device path (for example "/dev/loop3").
    std::string AddBlockDevice(std::string_view node, std::uint64_t bytes, std::string_view fstype);
    // A disk image with partitions at consecutive offsets: the whole disk at
    // `node` and partition i at node + i (1-based), each with its fstype.
    void AddDisk(std::string_view node, const std::vector<std::pair<std::uint64_t, std::string>> &parts);
    // The standard boot device: "/dev/zarnboot" with two ext2 partitions,
    // "/dev/zarnboot1" (the factory partition) and "/dev/zarnboot2" (the
    // boot partition).
    void AddBootDevice(std::uint64_t factory_bytes = 32ull << 20, std::uint64_t boot_bytes = 64ull << 20);
    // A power cut: copies of what every block device holds now (take it
    // once nothing in the appliance runs any more, for example after
    // KillAll). Read it back with AttachDevices in another appliance: the
    // machine as it comes up again.
    std::unique_ptr<DeviceSnapshot> SnapshotDevices() const;
    // The snapshot's devices at their nodes (no file system made, nothing
    // mounted).
    void AttachDevices(const DeviceSnapshot &snapshot);
    // Kills every process of the appliance but its init at once: none runs
    // on after another was killed, a run not ended before the call ends
    // 128 + SIGKILL. Back once they have all ended.
    void KillAll() const;

    // A data volume of `bytes` mounted at `mount_point` (created, ext4).
    void AddVolume(std::string_view mount_point, std::uint64_t bytes, std::string_view fstype = "ext4");

    // The usual appliance files: VERSION, zarninfo.conf, "/initrd".
    void LayOutSystem(int build = 7321, std::string_view unique = "zarn_x86_64_nxm4");

    // Runs a program inside the appliance (as root) and waits for it.
    RunResult Run(const std::vector<std::string> &argv, const RunOptions &opts = {}) const;
    // Runs a /bin/sh script inside the appliance.
    RunResult Sh(std::string_view script, const RunOptions &opts = {}) const;

    // Syslog lines received so far: the message text after "tag: " or, when
    // the program logs without an identity, after the header.
    std::vector<std::string> Syslog() const;
    bool SyslogHas(std::string_view fragment) const;

    std::string Progress() const { return ReadFile("/tmp/update.progress"); }
    std::string UpdateLog() const { return ReadFile("/var/log/zarnupdate.log"); }

    pid_t init_pid() const;
    // Host directory that holds this appliance (images, upper layer).
    const std::string &work_dir() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Path of a program built with the project (set by CMake), for CopyIn.
std::string BuiltProgram(std::string_view name);

} // namespace zarn::test

#endif
