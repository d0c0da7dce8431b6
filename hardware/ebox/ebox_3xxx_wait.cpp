/*
 * Takes the host's semaphore by lowering it by one, which blocks while its value is 0. The set is
 * obtained first if Semid is still negative.
 */
#include <sys/sem.h>

#include <cerrno>

#include "ebox_internal.h"

extern "C" int Ebox3xxxWait(EboxHandle *h)
{
    if (!h) return 0;
    if (h->Semid < 0 && !ZARNEBox3xxxSemGet(h, &h->Semid)) {
        ZARN_LOG("ZARNEBox3xxxSemGet fail\n");
        return 0;
    }
    struct sembuf op{};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    if (semop(h->Semid, &op, 1) != 0) {
        ZARN_LOG("semop fail semid %d errno %d\n", h->Semid, errno);
        return 0;
    }
    return 1;
}
