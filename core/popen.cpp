/*
 * Collects a variable argument list into an argv array and hands it to ZARNLIBCPopenArgv. The
 * caller must end the list with a null char pointer, since the loop has no other way to find its
 * end.
 */
#include <cstdarg>
#include <new>
#include <vector>

#include "core_internal.h"

extern "C" FILE *ZARNLIBCPopen(const char *path, const char *mode, ...)
{
    if (!path || !mode) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    std::vector<char *> argv;
    try {
        // path doubles as argv[0], so the caller's list starts with the first real argument.
        argv.push_back(const_cast<char *>(path));
        va_list ap;
        va_start(ap, mode);
        while (char *arg = va_arg(ap, char *)) argv.push_back(arg);
        va_end(ap);
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return nullptr;
    }
    return ZARNLIBCPopenArgv(path, mode, argv.data());
}
