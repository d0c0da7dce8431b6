#include <pthread.h>
#include <sched.h>

#include <cerrno>

#include "core_internal.h"
#include "proc_internal.h"

namespace zarn::proc {
PopenEntry *g_popen_list = nullptr;
int g_popen_lock = 0;
} // namespace zarn::proc

namespace {

// A child forked while another thread held the lock starts with it free.
void ReleaseInChild() { ZARNLIBCPopenListUnlock(); }

[[gnu::constructor]] void RegisterForkHandler()
{
    int rc = pthread_atfork(nullptr, nullptr, ReleaseInChild);
    if (rc != 0) {
        errno = rc;
        ZARN_LOG("Failed to register fork handler (%m)");
    }
}

} // namespace

extern "C" void ZARNLIBCPopenListLock(void)
{
    for (;;) {
        for (int i = 0; i < 65536; ++i)
            if (__atomic_exchange_n(&zarn::proc::g_popen_lock, 1, __ATOMIC_ACQUIRE) == 0) return;
        sched_yield();
    }
}
