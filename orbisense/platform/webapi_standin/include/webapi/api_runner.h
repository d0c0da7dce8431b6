// The appliance's web-API runtime: running a web API by name.
#ifndef WEBAPI_API_RUNNER_H
#define WEBAPI_API_RUNNER_H

#include <json/value.h>

#include <string>

namespace ZARN {

// The appliance's web-API tool, which this runtime runs for each call.
inline constexpr const char kWebApiTool[] = "/usr/zarn/bin/zarnwebapi";

class APIRunner {
public:
    // Runs method of api (version) with params (an object, or null for
    // none) for user, and leaves the API's reply in reply. A call that
    // cannot be made leaves {"success": false, "error": {"code": 100}}.
    static void Exec(::Json::Value &reply, const std::string &api, int version, const std::string &method,
                     const ::Json::Value &params, const std::string &user);
};

} // namespace ZARN

#endif
