#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "ebox/ebox_internal.h"

extern "C" int ZARNEBox3xxxSemGet(EboxHandle *h, int *id)
{
    if (!h || !id) return 0;
    const key_t key = static_cast<key_t>(static_cast<unsigned int>(ZARN_EBOX_SEM_KEY) + h->host);
    // Only root drives the chips: other users may find the set but not hold it.
    int sem = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (sem >= 0) {
        if (semctl(sem, 0, SETVAL, 1) != 0) {
            // A set left at 0 would make every later Wait block for ever.
            semctl(sem, 0, IPC_RMID);
            return 0;
        }
    } else if (errno == EEXIST) {
        sem = semget(key, 1, 0);
        if (sem < 0) return 0;
    } else {
        return 0;
    }
    *id = sem;
    return 1;
}
