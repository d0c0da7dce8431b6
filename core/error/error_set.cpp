/*
 * Keeps the code and place of the latest failure separately for each thread, so concurrent
 * failures never overwrite one another.
 */
#include "core_internal.h"
#include "error_record.h"

namespace zarn::detail {
ErrorRecord &ThreadErrorRecord()
{
    thread_local ErrorRecord record;
    return record;
}
} // namespace zarn::detail

extern "C" void ZARNLIBCErrorSet(int code, const char *file, int line)
{
    auto &r = zarn::detail::ThreadErrorRecord();
    r.code = code;
    r.file = file;
    r.line = line;
}
