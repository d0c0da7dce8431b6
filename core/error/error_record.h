// The calling thread's error record, shared by the setter and the getters.
#ifndef ZARN_ERROR_RECORD_H
#define ZARN_ERROR_RECORD_H

namespace zarn::detail {
struct ErrorRecord {
    int code = 0;
    const char *file = nullptr;
    int line = 0;
};
ErrorRecord &ThreadErrorRecord();
} // namespace zarn::detail

#endif
