// The monitoring package's own state: set-up, registration with the
// monitoring service, the enabled switch and its VEX package.
#ifndef ZARNORBISENSE_PACKAGE_H
#define ZARNORBISENSE_PACKAGE_H

#include <json/value.h>

#include <boost/optional.hpp>

#include <functional>
#include <string>
#include <utility>

namespace ZarnOrbisense {

// Where this stand-in keeps the package's state (JSON: "enabled",
// "vex_running", "registered", "status", "reason", "reject_reason", the
// reason the service gives for refusing a registration, 0 for none, and
// "vex_stuck", a VEX package that refuses to stop).
inline constexpr const char kPackageStatePath[] = "/usr/zarn/etc/orbisense/package.json";

namespace Utils {

bool InitOrbisense();

class OrbisenseRequestService {
public:
    using RejectCallback = std::function<void(int reason)>;
    // A rejection reaches the callback before Register returns.
    static boost::optional<OrbisenseRequestService> GetInstance(RejectCallback on_reject);
    std::pair<bool, std::string> Register() const;

private:
    explicit OrbisenseRequestService(RejectCallback cb) : on_reject_(std::move(cb)) {}
    RejectCallback on_reject_;
};

} // namespace Utils

namespace Package {

enum Status { kUnknown = 0, kStopped = 1, kRunning = 2 };

bool IsEnabled();
// Fills "status" (text) and "reason" (array) of out.
bool GetPackageStatusAndReason(::Json::Value &out);
std::string ToString(Status status);
bool Enable();
bool Disable();
bool Unregister();

} // namespace Package

bool StartVEXPkg();
bool StopVEXPkg();

} // namespace ZarnOrbisense

#endif
