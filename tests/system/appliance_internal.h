// What the appliance's source files share (private to the appliance
// library): its state and the owners of its descriptors.
#ifndef ZARN_TEST_APPLIANCE_INTERNAL_H
#define ZARN_TEST_APPLIANCE_INTERNAL_H

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "system/appliance.h"
#include "zarn/owners.h"

namespace zarn::test {

namespace detail {

// Throws "appliance: what: <errno text>".
[[noreturn]] void Fail(const std::string &what);

// The directory part of a path.
std::string Parent(const std::string &path);

// A pipe whose ends close themselves.
struct Pipe {
    Pipe();
    zarn::UniqueFd r, w;
};

// One loop device over part of an image file; detached by the kernel once
// the last user (this descriptor, a mount) lets go.
struct Loop {
    std::string dev;
    zarn::UniqueFd fd;
    std::string node;  // in the appliance's /dev
    std::string image; // backing file, and the device's part of it
    std::uint64_t offset = 0, size = 0;
};

} // namespace detail

struct Appliance::Impl {
    std::string work;         // host directory of this appliance
    pid_t middle = -1;        // waits for init in the host PID namespace
    pid_t init = -1;          // PID 1 of the appliance, as the host sees it
    zarn::UniqueFd control_w; // init ends when this closes
    std::string root;         // "/proc/<init>/root"
    std::vector<detail::Loop> loops;
    int volumes = 0;
    mutable int runs = 0;

    // The syslog catcher: the socket at the appliance's /dev/log, read by
    // a thread until the stop pipe has something.
    zarn::UniqueFd log_fd;
    zarn::UniqueFd log_stop_r, log_stop_w;
    std::thread log_thread;
    mutable std::mutex log_mu;
    mutable std::vector<std::string> log_lines;

    void StartSyslog();
    void DrainSyslog() const;
    void StopSyslog();
    void StartInit();
    void Stop();
    std::string Resolve(std::string_view path) const;
};

} // namespace zarn::test

#endif
