// The file-system type classifier of the mount-table functions.
#ifndef ZARN_FS_INTERNAL_H
#define ZARN_FS_INTERNAL_H

#include <string_view>

#include "zarn/fs.h"

namespace zarn::fs {

// The mount table's type text first, then the statfs magic; -1 for a file
// system that gets no record.
int TypeCode(std::string_view type, unsigned long magic);

// 2 when the options begin with "ro" or hold "corrupt", else 1.
inline unsigned State(std::string_view opts)
{
    return opts.starts_with("ro") || opts.find("corrupt") != std::string_view::npos ? ZARN_FS_STATE_RO
                                                                                     : ZARN_FS_STATE_NORMAL;
}

} // namespace zarn::fs

#endif
