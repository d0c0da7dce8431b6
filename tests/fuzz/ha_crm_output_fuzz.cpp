// The readers of the cluster tools' output on random lines: the host of a
// "crm_resource --locate" line and the member of a "crm_node --list" line.
// Nothing crashes or leaks, and a name found is one piece of its line
// without blanks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ha_internal.h"

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ha_crm_output_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string line = text.substr(0, text.find('\0'));
    const std::string host = zarn::ha::LocatedHost(line.data());
    Check(host.find_first_of(" \t") == std::string::npos, "a located host holds a blank");
    Check(text.find(host) != std::string::npos, "a located host not taken from its line");

    zarn::UniqueSzList fields(ZARNLIBCSzListAlloc(1024));
    Check(static_cast<bool>(fields), "no list");
    line = text.substr(0, text.find('\0'));
    const std::string member = zarn::ha::ListedMember(line.data(), zarn::InOutParam(fields));
    Check(member.find_first_of(" \t") == std::string::npos, "a member holds a blank");
    Check(member.empty() || fields->count == 3, "a member of a line without three fields");
    return 0;
}
