// Private helpers of the core library.
#ifndef ZARN_CORE_INTERNAL_H
#define ZARN_CORE_INTERNAL_H

#include <new>

#include "zarn/core.h"
#include "zarn/log.h"
#include "zarn/owners.h"

// The argument check of the service, section-value and directory functions:
// the failed condition's text in the log, and a bad-parameter record.
#define ZARN_ARG_FAIL(text)                                                                                            \
    do {                                                                                                               \
        ZARN_LOG("Invaild Argument (%s)=[%d]\n", (text), 0);                                                           \
        ZARN_ERR(ZARN_E_BAD_PARAM);                                                                                    \
    } while (0)

namespace zarn {

// Runs a C-face body that copies through C++ containers: running out of
// memory there is a failure of the call (0x0200 and `failed`), never the end
// of the process.
template <typename R, typename F> R NoThrow(R failed, const char *src, int line, F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        ZARNLIBCErrorSet(ZARN_E_OUT_OF_MEMORY, src, line);
        return failed;
    }
}

} // namespace zarn

#define ZARN_NO_THROW(failed, ...) zarn::NoThrow((failed), ZARN_SRC, __LINE__, __VA_ARGS__)

#endif
