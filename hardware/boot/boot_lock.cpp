#include <fcntl.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>

#include "boot_internal.h"
#include "hw_internal.h"

extern "C" int BootLock(void)
{
    int id = -1;
    if (!ZARNBootSemGet(&id)) {
        ZARN_LOG_RAW(LOG_ERR, "ZARNBootSemGet fail\n");
        ZARN_LOG_RAW(LOG_ERR, "Wait fail");
        return 0;
    }
    // A free unit is taken at once. A taken one is waited for until its
    // holder unmounts or ends, unless nobody can hold it; a unit that is not
    // given back within the bound is not waited for any longer.
    int taken = zarn::boot::SemOp(id, -1, IPC_NOWAIT);
    if (taken != 0 && errno == EAGAIN) {
        zarn::boot::LeftUnitFree(id);
        const std::chrono::seconds bound = zarn::hw::BootLockWait();
        taken = zarn::boot::SemTake(id, bound);
        if (taken != 0 && errno == EAGAIN) {
            ZARN_LOG_FN(ZARN_SRC,
                        "boot device semaphore %d still taken after %lld s, last by process %d; not waiting longer", id,
                        static_cast<long long>(bound.count()), semctl(id, 0, GETPID));
            ZARN_LOG_RAW(LOG_ERR, "Wait fail");
            return 0;
        }
    }
    if (taken != 0) {
        ZARN_LOG_RAW(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        ZARN_LOG_RAW(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!ZARNBootPartitionsExist()) return 1;
    // Held now: a raise still noted is a holder's that ended.
    zarn::boot::InstallCountSettle();
    zarn::UniqueFd fd(open(ZARN_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) {
        ZARN_LOG_FN(ZARN_SRC, "failed to open %s", ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    if (ZARNLIBCProcWrite(fd.get(), "1", 1) < 1) {
        ZARN_LOG_FN(ZARN_SRC, "failed to inc refcnt on %s", ZARN_BOOT_INSTALL_FLAG);
        BootSemSignal();
        return 0;
    }
    zarn::boot::InstallRecordPut();
    return 1;
}
