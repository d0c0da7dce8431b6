/*
 * Holds the table of file calls behind GPIO access and lets it be replaced at run time. The
 * pointer is swapped atomically, but the table is not copied, so it must outlive its use.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "ebox/ebox_internal.h"

namespace {

int FileWrite(const char *path, const char *data, int len)
{
    // The kernel's command file exists or the chip is gone: nothing is created.
    zarn::UniqueFd fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return -1;
    // A failed write becomes 0 and a failed open -1; EboxGpioFileWrite takes both as failure.
    const ssize_t n = ZARNLIBCProcWrite(fd.get(), data, static_cast<size_t>(len));
    return n < 0 ? 0 : static_cast<int>(n);
}

int FileGetKey(const char *path, const char *key, char *buf, int buflen)
{
    return ZARNLIBCFileGetKeyValue(path, key, buf, buflen, 0);
}

constexpr zarn::hw::EboxGpioFileOps kFileOps = {FileWrite, FileGetKey};
std::atomic<const zarn::hw::EboxGpioFileOps *> g_ops{&kFileOps};

} // namespace

const zarn::hw::EboxGpioFileOps &zarn::ebox::GpioFileOps() { return *g_ops.load(); }

const zarn::hw::EboxGpioFileOps *zarn::hw::EboxGpioFileOpsSet(const EboxGpioFileOps *ops)
{
    // A null or incomplete table brings kFileOps back; the caller gets the previous table and can
    // restore it later.
    return g_ops.exchange(ops && ops->write && ops->get_key ? ops : &kFileOps);
}
