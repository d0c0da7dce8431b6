/*
 * Answers three web API methods of the package: reading its status, starting it and stopping it.
 * gTable binds the method names to the PackageAPI functions, and GetAPITable exposes it. Start and
 * stop first require an administrator, then do their work as user and group 0; a step that is
 * checked and fails sets an error and returns, so the later steps do not run. The helpers that
 * return false have already filled in the response.
 */
#include "package_api.h"

#include <json/value.h>

#include "orbisense/json_text.h"
#include "orbisense/log_format.h"
#include "run_as.h"
#include "zarnorbisense/package.h"
#include "webapi/api_runner.h"

namespace OrbisenseWebAPI {

namespace {

constexpr int kNoPermission = 105;
constexpr int kFailed = 9991;
constexpr int kEnableFailed = 9994;
constexpr int kDisableFailed = 9995;
constexpr int kTimeSyncFailed = 9998;

constexpr const char kNtpApi[] = "ZARN.Core.Region.NTP";
constexpr const char kNtpMethod[] = "ensure_ntp_sync_and_enable";

::Json::Value EssentialMode()
{
    ::Json::Value v(::Json::objectValue);
    v["mode"] = "essential";
    return v;
}

// The package switches are the appliance's: only an administrator may
// turn them.
bool CallerMayAdminister(const ZARN::APIRequest *request, ZARN::APIResponse *response)
{
    // A missing request counts as a caller without rights.
    if (request != nullptr && request->IsAdmin()) return true;
    ORB_ERR("Failed no permission.");
    response->SetError(kNoPermission, ::Json::Value());
    return false;
}

// The reply decides: only an object whose "success" is the bool true passes, so a reply left null
// by the call fails too.
bool EnsureNtpSyncAndEnable(ZARN::APIResponse *response)
{
    ::Json::Value reply;
    ZARN::APIRunner::Exec(reply, kNtpApi, 1, kNtpMethod, ::Json::Value(), "admin");
    if (reply.isObject() && reply["success"].isBool() && reply["success"].asBool()) return true;
    ORB_ERR("Failed to Exec webapi [%s][%d][%s], ret=[%s]", kNtpApi, 1, kNtpMethod,
            ZarnOrbisense::Json::ToString(reply).c_str());
    response->SetError(kTimeSyncFailed, ::Json::Value());
    return false;
}

} // namespace

void PackageAPI::GetStatus(ZARN::APIRequest *, ZARN::APIResponse *response)
{
    ::Json::Value out(::Json::objectValue);
    // A failed read still gives a complete answer: the name of status 0 and an empty reason list,
    // with "enabled" added in both cases.
    if (!ZarnOrbisense::Package::GetPackageStatusAndReason(out)) {
        out["status"] = ZarnOrbisense::Package::ToString(static_cast<ZarnOrbisense::Package::Status>(0));
        out["reason"] = ::Json::Value(::Json::arrayValue);
    }
    out["enabled"] = ZarnOrbisense::Package::IsEnabled();
    response->SetSuccess(out);
}

void PackageAPI::StartVEX(ZARN::APIRequest *request, ZARN::APIResponse *response)
{
    if (!CallerMayAdminister(request, response)) return;
    if (!EnsureNtpSyncAndEnable(response)) {
        ORB_ERR("Failed to do EnsureNtpSyncAndEnable.");
        return;
    }
    // The macro opens an if, so the else below answers when the block could not run as user and
    // group 0.
    IF_RUN_AS(0, 0)
    {
        if (!ZarnOrbisense::Utils::InitOrbisense()) {
            ORB_ERR("Failed to initialize orbi sense");
            response->SetError(kFailed, ::Json::Value());
            return;
        }
        // Stays empty unless the service calls back with a code; ToErrorNum turns an empty reason
        // into kFailed.
        boost::optional<int> reason;
        auto service = ZarnOrbisense::Utils::OrbisenseRequestService::GetInstance([&reason](int r) { reason = r; });
        if (!service) {
            ORB_ERR("Failed to initiate orbi sense request service");
            response->SetError(kFailed, ::Json::Value());
            return;
        }
        if (!service->Register().first) {
            const int code = ToErrorNum(reason);
            ORB_ERR("Failed to register, error=%d.", code);
            response->SetError(code, ::Json::Value());
            return;
        }
        // Enabled only after registration succeeded, so a failed one leaves the switch as it was.
        if (!ZarnOrbisense::Package::Enable()) {
            response->SetError(kEnableFailed, ::Json::Value());
            ORB_ERR("Failed to set enable into file.");
            return;
        }
        if (!ZarnOrbisense::StartVEXPkg()) {
            response->SetError(kFailed, ::Json::Value());
            ORB_ERR("Failed to start vex pkg.");
            return;
        }
        ORB_WARN("Started VEX(basic mode).");
        response->SetSuccess(EssentialMode());
    }
    else
    {
        response->SetError(kNoPermission, ::Json::Value());
        ORB_ERR("Failed no permission.");
    }
}

void PackageAPI::StopVEX(ZARN::APIRequest *request, ZARN::APIResponse *response)
{
    if (!CallerMayAdminister(request, response)) return;
    IF_RUN_AS(0, 0)
    {
        // Disabled first: when that fails, the package is neither stopped nor unregistered.
        if (!ZarnOrbisense::Package::Disable()) {
            response->SetError(kDisableFailed, ::Json::Value());
            ORB_ERR("Failed to set disable into file.");
            return;
        }
        ZarnOrbisense::StopVEXPkg();
        ZarnOrbisense::Package::Unregister();
        ORB_WARN("Stopped VEX (basic mode).");
        response->SetSuccess(EssentialMode());
    }
    else
    {
        response->SetError(kNoPermission, ::Json::Value());
        ORB_ERR("Failed no permission.");
    }
}

// Maps the service's reason to an API code: 1 and 7 both give 9997, while an unlisted one such as
// 5 gives 9991, the same as no reason.
int PackageAPI::ToErrorNum(const boost::optional<int> &reason)
{
    if (!reason) return kFailed;
    switch (*reason) {
    case 1:
    case 7: return 9997;
    case 3: return 9996;
    case 8: return 9999;
    default: return kFailed;
    }
}

} // namespace OrbisenseWebAPI

extern "C" {

// The size is written out: a further method needs a larger number, and too large a number leaves
// zeroed entries at the end.
ZARN::APITableEntry gTable[3] = {
    {"ZARN.Orbisense.Package", 1, "get_status", &OrbisenseWebAPI::PackageAPI::GetStatus},
    {"ZARN.Orbisense.Package", 1, "start_vex", &OrbisenseWebAPI::PackageAPI::StartVEX},
    {"ZARN.Orbisense.Package", 1, "stop_vex", &OrbisenseWebAPI::PackageAPI::StopVEX},
};

ZARN::APITableEntry *GetAPITable() { return gTable; }
}
