// Runs a block with other effective ids:
//
//     IF_RUN_AS(0, 0) {
//         ... as root ...
//     } else {
//         ... the switch failed; the previous ids are back ...
//     }
//
// Only the effective ids change. The effective ids belong to the whole
// process, so one guard at a time holds them: the switch, the block and
// the restore run under one process-wide lock (the same thread may nest).
// A restore that fails ends the process rather than leave it running with
// the raised ids.
#ifndef ZARN_ORBISENSE_RUN_AS_H
#define ZARN_ORBISENSE_RUN_AS_H

#include <mutex>

namespace _________ {

class __ {
public:
    __(int uid, int gid, const char *file, int line);
    ~__();
    __(const __ &) = delete;
    __ &operator=(const __ &) = delete;

    // Whether the switch succeeded; after a failed one the ids are
    // already restored.
    explicit operator bool() const { return ok_; }

private:
    bool Restore();

    std::unique_lock<std::recursive_mutex> lock_;
    int savedEuid;
    int savedEgid;
    const char *file;
    int line;
    const char *name;
    bool ok_ = false;
};

} // namespace _________

#define IF_RUN_AS(uid, gid) if (::_________::__ run_as_guard_{(uid), (gid), __FILE_NAME__, __LINE__})

#endif
