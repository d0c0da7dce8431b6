#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "core_internal.h"

extern "C" int ZARNLIBCErrorLogSet(const char *path, const char *text)
{
    if (!path || !text) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(std::fopen(path, "a+e"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    if (std::fprintf(f.get(), "%s", text) < 0 || std::fputs("\n", f.get()) == EOF) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    // A full disk shows only at flush, sync or close: the line is lost then.
    bool ok = std::fflush(f.get()) == 0;
    // EINVAL: a special file that cannot be synced (/dev/null), not a loss.
    ok = (::fsync(fileno(f.get())) == 0 || errno == EINVAL) && ok;
    ok = f.close() == 0 && ok;
    if (!ok) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    return 0;
}
