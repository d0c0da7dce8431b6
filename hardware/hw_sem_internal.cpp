// The get-or-create of a one-semaphore set shared by the boot-device lock
// and the expansion units' host semaphores (hw_internal.h).
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "hw_internal.h"

namespace zarn::hw {

int SemGetOrCreate(key_t key, int create_mode, int open_mode, int *id)
{
    int sem = semget(key, 1, IPC_CREAT | IPC_EXCL | create_mode);
    if (sem >= 0) {
        if (semctl(sem, 0, SETVAL, 1) != 0) {
            // A set left at 0 would make every later caller wait for ever.
            const int e = errno;
            semctl(sem, 0, IPC_RMID);
            errno = e;
            return 0;
        }
    } else if (errno == EEXIST) {
        sem = semget(key, 1, open_mode);
        if (sem < 0) return 0;
    } else {
        return 0;
    }
    *id = sem;
    return 1;
}

} // namespace zarn::hw
