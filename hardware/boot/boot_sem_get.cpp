#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "hw_internal.h"

extern "C" int ZARNBootSemGet(int *id)
{
    if (!id) return 0;
    int sem = semget(ZARN_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (sem >= 0) {
        if (semctl(sem, 0, SETVAL, 1) != 0) {
            // A set left at 0 would make every later caller wait for ever.
            semctl(sem, 0, IPC_RMID);
            return 0;
        }
    } else if (errno == EEXIST) {
        sem = semget(ZARN_BOOT_SEM_KEY, 1, 0666);
        if (sem < 0) return 0;
    } else {
        return 0;
    }
    *id = sem;
    return 1;
}
