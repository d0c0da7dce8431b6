#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"
#include "cred_internal.h"

extern "C" int ResetCredentialsByNameInternal(const char *name, bool effectiveOnly)
{
    if (!name) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", "(null)", "Name not found");
        return 0;
    }
    std::size_t size = zarn::cred::PwBufferSize();
    zarn::UniqueMalloc<char> buf(static_cast<char *>(std::malloc(size)));
    if (!buf) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", static_cast<long>(size), strerror(errno));
        return 0;
    }
    passwd pw{};
    passwd *found = nullptr;
    int rc = getpwnam_r(name, &pw, buf.get(), size, &found);
    if (!found) {
        ZARN_LOG_RAW(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", name, rc ? strerror(rc) : "Name not found");
        return 0;
    }
    return zarn::cred::SwitchTo(effectiveOnly, pw);
}

int ResetCredentialsByNameInternal(const std::string &name, bool effectiveOnly)
{
    return ResetCredentialsByNameInternal(name.c_str(), effectiveOnly);
}
