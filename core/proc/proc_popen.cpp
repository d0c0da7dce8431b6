/*
 * Gathers the variadic arguments, which must end with a null pointer, into an argv with path as
 * its first entry for ZARNLIBCPopenArgv.
 */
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
    const bool built = ZARN_NO_THROW(false, [&] {
        zarn::proc::ArgvFromVa(path, ap, argv);
        return true;
    });
    // Reached after a failed build too: every va_start needs its va_end.
    va_end(ap);
    if (!built) return nullptr;
    return ZARNLIBCPopenArgv(path, mode, argv.data());
}
