// The support server's replies and the web API's answers on random text:
// parsing never crashes, success needs a JSON object with "success" true.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orbisense/json_text.h"
#include "transmitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    const bool ok = ZarnOrbisense::Transmitter::ReplySucceeded(body);
    Json::Value v;
    const bool parsed = ZarnOrbisense::Json::FromString(body, v);
    if (ok && !(parsed && v.isObject() && v["success"].isBool() && v["success"].asBool())) std::abort();
    if (parsed) (void)ZarnOrbisense::Json::ToString(v);
    return 0;
}
