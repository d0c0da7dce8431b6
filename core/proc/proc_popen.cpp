#include <cstdarg>
#include <vector>

#include "core_internal.h"
#include "proc_internal.h"

extern "C" FILE *ZARNLIBCPopen(const char *path, const char *mode, ...)
{
    if (!path || !mode) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    std::vector<char *> argv;
    va_list ap;
    va_start(ap, mode);
    const bool built = zarn::proc::ArgvFromVa(path, ap, argv);
    va_end(ap);
    if (!built) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return nullptr;
    }
    return ZARNLIBCPopenArgv(path, mode, argv.data());
}
