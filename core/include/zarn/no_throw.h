// The guard of a C function whose body works through C++ containers: running
// out of memory there is a failure of the call, never the end of the process
// (C++ users only).
#ifndef ZARN_NO_THROW_H
#define ZARN_NO_THROW_H

#ifdef __cplusplus
#include <new>

#include "zarn/error.h"

namespace zarn {

// body's result, or failed when it ran out of memory; with a source tag the
// failure is also recorded (0x0200 at src:line).
template <typename R, typename F> R NoThrow(R failed, const char *src, int line, F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        if (src) ZARNLIBCErrorSet(ZARN_E_OUT_OF_MEMORY, src, line);
        return failed;
    }
}

} // namespace zarn

// The call fails with `failed` and the error record says 0x0200.
#define ZARN_NO_THROW(failed, ...) zarn::NoThrow((failed), ZARN_SRC, __LINE__, __VA_ARGS__)
// For the functions that answer with a code and leave the error record
// alone: the answer is 0x0200.
#define ZARN_NO_THROW_CODE(...) zarn::NoThrow(static_cast<int>(ZARN_E_OUT_OF_MEMORY), nullptr, 0, __VA_ARGS__)
#endif

#endif
