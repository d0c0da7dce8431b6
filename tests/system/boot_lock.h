// The boot-device lock as a process of the appliance sees it, and the
// kernel's install count as the test counts it.
#ifndef ZARN_TEST_BOOT_LOCK_H
#define ZARN_TEST_BOOT_LOCK_H

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "system/appliance.h"
#include "zarn/boot.h"
#include "zarn/owners.h"

namespace zarn::test {

// The lock semaphore's value (or, with GETNCNT, how many wait for it); -1
// when the set does not exist. For a body inside the appliance.
inline int BootLockValue(int what = GETVAL)
{
    const int id = ::semget(ZARN_BOOT_SEM_KEY, 0, 0);
    return id < 0 ? -1 : ::semctl(id, 0, what);
}

// The appliance kernel's install flag counts: each "1" written raises the
// count, each "0" lowers it; a plain file cannot. Here the flag is a FIFO
// that the test holds open and reads: every write of a process that has
// ended is in it, in order.
class InstallCounter {
public:
    explicit InstallCounter(const Appliance &box)
    {
        const std::string path = box.Path(ZARN_BOOT_INSTALL_FLAG);
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
        fd_.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd_) throw std::runtime_error("open " + path);
    }
    // The count after everything written so far.
    int Count()
    {
        char buf[256];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '1') ++count_;
                if (buf[i] == '0') --count_;
                written_ += buf[i];
            }
        }
        return count_;
    }
    // Every character written, for a failure's message.
    const std::string &written() const { return written_; }

private:
    zarn::UniqueFd fd_;
    int count_ = 0;
    std::string written_;
};

} // namespace zarn::test

#endif
